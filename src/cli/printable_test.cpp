#include "cli/printable.h"

#include <gtest/gtest.h>

namespace cli {
namespace {

TEST(PrintableTest, EscapesWhatWouldReachTheTerminalAsControl) {
  struct Case {
    std::string text;
    bool keepLines;
    std::string want;
  };
  const Case cases[] = {
      {"Frankfurt \xc3\xa9 \xe6\x9d\xb1\xe4\xba\xac \xf0\x9f\x87\xa9\xf0\x9f\x87\xaa", false,
       "Frankfurt \xc3\xa9 \xe6\x9d\xb1\xe4\xba\xac \xf0\x9f\x87\xa9\xf0\x9f\x87\xaa"},
      {"back\\slash \"quoted\"", false, "back\\slash \"quoted\""},
      {"\x1b[2Jcleared", false, "\\x1b[2Jcleared"},
      {"over\rwritten\b", false, "over\\rwritten\\b"},
      {"cell\tsplit\nrow", false, "cell\\tsplit\\nrow"},
      {"cell\tsplit\nrow", true, "cell\tsplit\nrow"},
      {"bell\a nul", false, "bell\\a nul"},
      {std::string("nul\0end", 7), true, "nul\\x00end"},
      {"del\x7f", true, "del\\x7f"},
      // C1 controls: CSI as a character, and as a lone byte a terminal in
      // an 8-bit mode would take for one.
      {"\xc2\x9b"
       "31m",
       true, "\\u009b31m"},
      {"\x9b"
       "31m \xff",
       true, "\\x9b31m \\xff"},
      {"", false, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Printable(c.text, c.keepLines), c.want) << c.want;
  }
}

}  // namespace
}  // namespace cli
