/*
 * Table tests for the base string helpers: Quote, TrimSpace, ParseInt64, IsAsciiAlnum and
 * IsHexDigit.
 */
#include <gtest/gtest.h>

#include "base/quote.h"
#include "base/strings.h"

namespace base {
namespace {

// Quote wraps the input in double quotes, keeps printable text and valid multibyte characters as
// they are, and writes control, invisible and invalid bytes as escapes.
TEST(QuoteTest, EscapesWhatIsNotPrintable) {
  struct Case {
    std::string input;
    std::string want;
  } cases[] = {
      {"", R"("")"},
      {"status", R"("status")"},
      {"a\tb", R"("a\tb")"},
      {"say \"hi\" \\", R"("say \"hi\" \\")"},
      {"\a\b\f\n\r\v", R"("\a\b\f\n\r\v")"},
      {std::string("\x00\x1b\x7f", 3), R"("\x00\x1b\x7f")"},
      {"bad\xff\xfe", R"("bad\xff\xfe")"},
      {"\xc3\x28", R"("\xc3(")"},  // truncated sequence
      {"caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac", "\"caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac\""},
      {"\xc2\x85", R"("\u0085")"},                   // C1 control
      {"\xc2\xa0", R"("\u00a0")"},                   // no-break space
      {"\xe2\x80\x8b", R"("\u200b")"},               // zero-width space
      {"\xf3\xa0\x80\x81", R"("\U000e0001")"},       // language tag
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},  // emoji is printable
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},         // encoded surrogate
  };
  // On failure the expected string is printed to show which case broke.
  for (const auto& c : cases) EXPECT_EQ(Quote(c.input), c.want) << c.want;
}

// Only whitespace is cut from either end; an invalid byte does not count as whitespace and stays.
TEST(StringsTest, TrimSpaceUnicode) {
  EXPECT_EQ(TrimSpace("  a b \t\n"), "a b");
  EXPECT_EQ(TrimSpace("\xe3\x80\x80x\xc2\xa0"), "x");
  EXPECT_EQ(TrimSpace("   "), "");
  EXPECT_EQ(TrimSpace("\xff "), "\xff");
}

// Only plain decimal with an optional sign and leading zeros parses. Empty input, a lone sign,
// fractions, spaces, hex prefixes and values one past either int64 limit give no value.
TEST(StringsTest, ParseInt64) {
  struct Case {
    std::string input;
    std::optional<int64_t> want;
  } cases[] = {
      {"7", 7},
      {"+7", 7},
      {"007", 7},
      {"-3", -3},
      {"0", 0},
      {"", {}},
      {"+", {}},
      {"1.5", {}},
      {" 1", {}},
      {"0x10", {}},
      {"abc", {}},
      {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", {}},
      {"-9223372036854775808", INT64_MIN},
      {"-9223372036854775809", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseInt64(c.input), c.want) << c.input;
}

// The neighbours of every range, and bytes that a locale could call letters.
TEST(StringsTest, AsciiClasses) {
  struct Case {
    char c;
    bool alnum;
    bool hex;
  } cases[] = {
      {'0', true, true},   {'9', true, true},   {'/', false, false},    {':', false, false},  {'a', true, true},
      {'f', true, true},   {'g', true, false},  {'z', true, false},     {'`', false, false},  {'{', false, false},
      {'A', true, true},   {'F', true, true},   {'G', true, false},     {'Z', true, false},   {'@', false, false},
      {'[', false, false}, {'-', false, false}, {'\xe9', false, false}, {'\0', false, false},
  };
  // The byte is printed as a number on failure, since some of these bytes do not print.
  for (const auto& c : cases) {
    EXPECT_EQ(IsAsciiAlnum(c.c), c.alnum) << static_cast<int>(c.c);
    EXPECT_EQ(IsHexDigit(c.c), c.hex) << static_cast<int>(c.c);
  }
}

}  // namespace
}  // namespace base
