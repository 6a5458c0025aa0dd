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

// ASCII classes that do not depend on the C library's locale.
constexpr bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }
constexpr bool IsAsciiAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || IsAsciiDigit(c); }
constexpr bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Hex digits by value, for writing a nibble.
inline constexpr std::string_view kLowerHexDigits = "0123456789abcdef";
inline constexpr std::string_view kUpperHexDigits = "0123456789ABCDEF";

std::string Join(const std::vector<std::string>& parts, std::string_view separator);

// Strict decimal: optional sign, one or more ASCII digits, inside int64.
std::optional<int64_t> ParseInt64(std::string_view text);

// The backslash letter escape of a control character, as C string literals
// write it ("\\n" for a line feed): one of \\a \\b \\f \\n \\r \\t \\v, or
// empty for any other character.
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
