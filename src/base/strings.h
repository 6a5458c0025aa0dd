// Small text helpers shared by every package.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace base {

// Removes leading and trailing white space as Unicode defines it
// (ASCII blanks, U+0085, U+00A0 and the Unicode space separators).
std::string_view TrimSpace(std::string_view text);

std::string AsciiLower(std::string_view text);

std::string Join(const std::vector<std::string>& parts, std::string_view separator);

// Strict decimal: optional sign, one or more ASCII digits, inside int64.
std::optional<int64_t> ParseInt64(std::string_view text);

// The backslash escape that C, Go and JSON share for a control character
// ("\\n" for a line feed): one of \\a \\b \\f \\n \\r \\t \\v, or empty.
std::string_view ControlEscape(char c);

// Number of Unicode code points; an invalid byte counts as one.
size_t CodePointCount(std::string_view text);

// Decodes one UTF-8 sequence at the start of `text`. Returns the code point
// and its length; an invalid or truncated sequence gives {-1, 1}.
struct Rune {
  int32_t value;
  size_t size;
};
Rune DecodeRune(std::string_view text);

}  // namespace base
