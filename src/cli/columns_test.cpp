/*
 * Table-driven checks of Columns: Render fits every row with padding 2 before writing any of them,
 * and each case compares the whole output.
 */
#include "cli/columns.h"

#include <gtest/gtest.h>

#include <sstream>

namespace cli {
namespace {

using Rows = std::vector<std::vector<std::string>>;

std::string Render(const Rows& rows) {
  std::vector<std::vector<std::string_view>> views;
  for (const auto& row : rows) views.emplace_back(row.begin(), row.end());
  Columns columns(2);
  for (const auto& row : views) columns.Fit(row);
  std::ostringstream out;
  for (const auto& row : views) columns.Write(out, row);
  return out.str();
}

// In the first case, column 0 is "aaaa" plus 2, width 6, so "a" gets five spaces; column 1 is
// "bbb" plus 2, width 5, so "b" gets four.
TEST(ColumnsTest, PadsEveryCellButTheLastToItsColumn) {
  struct Case {
    const char* name;
    Rows rows;
    std::string want;
  } cases[] = {
      {"widest cell plus padding", {{"a", "bbb", "c"}, {"aaaa", "b", "cc"}}, "a     bbb  c\naaaa  b    cc\n"},
      {"empty last cell leaves the padding before it", {{"x", "y", ""}}, "x  y  \n"},
      {"the last column takes no width", {{"a", "long last cell"}, {"b", ""}}, "a  long last cell\nb  \n"},
      {"widths count code points", {{"\xc3\xa9t\xc3\xa9", "z"}, {"ab", "z"}}, "\xc3\xa9t\xc3\xa9  z\nab   z\n"},
      {"empty cells", {{"", "", "x"}, {"a", "", ""}}, "     x\na    \n"},
      // Tabs and line feeds inside a cell are its text, counted as written.
      {"no cell or row ends inside a cell", {{"A\tB\nC", "z"}, {"1", "z"}}, "A\tB\nC  z\n1      z\n"},
      {"no rows", {}, ""},
  };
  // The case name is streamed into a failure message, so a failure names the case that broke.
  for (const auto& c : cases) EXPECT_EQ(Render(c.rows), c.want) << c.name;
}

}  // namespace
}  // namespace cli
