#include "cli/tabwriter.h"

#include <gtest/gtest.h>

#include <sstream>

namespace cli {
namespace {

std::string Render(const std::string& input) {
  std::ostringstream out;
  TabWriter writer(out, 0, 2);
  writer.Write(input);
  EXPECT_TRUE(writer.Flush());
  return out.str();
}

TEST(TabWriterTest, AlignsColumnsByCodePoints) {
  struct Case {
    std::string input;
    std::string want;
  } cases[] = {
      {"a\tbbb\tc\naaaa\tb\tc\n", "a     bbb  c\naaaa  b    c\n"},
      // The last cell of a line is never padded; an empty one leaves the padding before it.
      {"x\ty\t\n", "x  y  \n"},
      // Wide names: widths count code points, not bytes.
      {"\xc3\xa9t\xc3\xa9\tz\nab\tz\n", "\xc3\xa9t\xc3\xa9  z\nab   z\n"},
      // A line without tabs ends the column block.
      {"a\tb\nplain\nlonger\tb\n", "a  b\nplain\nlonger  b\n"},
      // A shorter line ends the inner columns only.
      {"a\tb\tc\nd\n", "a  b  c\nd\n"},
      // A row with fewer cells ends the block of the columns it lacks.
      {"ID\tREGION\tNAME\tSTATUS\tENDPOINT\tSELECTED\n1\teu\tA\nB\tonline\tep\t\n",
       "ID  REGION  NAME  STATUS  ENDPOINT  SELECTED\n1   eu      A\nB   online  ep  \n"},
      // Vertical tab ends a cell too; 0xff-escaped text is one cell whatever it holds.
      {"a\tb\vc\td\n\xff\tx\xff\ty\n", "a   b  c  d\n\xff\tx\xff  y\n"},
      // Form feed ends the line and every column block.
      {"a\tbb\fccc\td\n", "a  bb\nccc  d\n"},
      {"a\tb\n\xffunterminated", "a  b\n\xffunterminated"},
      {"", ""},
      {"no newline", "no newline"},
  };
  for (const auto& c : cases) EXPECT_EQ(Render(c.input), c.want) << c.input;
}

}  // namespace
}  // namespace cli
