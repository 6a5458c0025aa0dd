/*
 * Text helpers built on a strict UTF-8 decoder. DecodeRune reads either one code point or one bad
 * byte, and TrimSpace and CodePointCount step through text by the sizes it returns. The other
 * helpers work on ASCII and integers without consulting the C locale.
 */
#include "base/strings.h"

#include <charconv>

namespace base {

namespace {

bool IsUnicodeSpace(int32_t r) {
  switch (r) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

}  // namespace

Rune DecodeRune(std::string_view text) {
  // Empty input gives size 0; the callers here loop only while text is non-empty, so they never
  // see that size.
  if (text.empty()) return {-1, 0};
  const auto b0 = static_cast<unsigned char>(text[0]);
  if (b0 < 0x80) return {b0, 1};
  size_t size;
  int32_t value;
  int32_t min;
  // Lead bytes C0 and C1 could only start overlong two-byte forms, and F5 to FF would exceed
  // U+10FFFF, so they fall to the invalid branch.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    size = 2, value = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    size = 3, value = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    size = 4, value = b0 & 0x07, min = 0x10000;
  } else {
    return {-1, 1};
  }
  // A truncated sequence consumes one byte, so the caller resumes at the next one.
  if (text.size() < size) return {-1, 1};
  for (size_t i = 1; i < size; ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if ((b & 0xC0) != 0x80) return {-1, 1};
    value = (value << 6) | (b & 0x3F);
  }
  // `min` rejects overlong forms: E0 80 80 builds 0, below 0x800, so it counts as one bad byte.
  // Surrogates and values past U+10FFFF are refused too.
  if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return {-1, 1};
  return {value, size};
}

std::string_view TrimSpace(std::string_view text) {
  while (!text.empty()) {
    Rune r = DecodeRune(text);
    // A bad byte stops the trim, since it is not a space.
    if (r.value < 0 || !IsUnicodeSpace(r.value)) break;
    text.remove_prefix(r.size);
  }
  while (!text.empty()) {
    // Step back over at most four bytes to find the last code point.
    size_t start = text.size() - 1;
    // Continuation bytes start with the bits 10; stepping back over at most three of them reaches
    // the lead byte of any sequence of up to four.
    while (start > 0 && text.size() - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
      --start;
    }
    Rune r = DecodeRune(text.substr(start));
    // If the bytes from `start` do not decode to exactly the tail, because the sequence is broken
    // or cut, trimming stops rather than removing part of it.
    if (r.value < 0 || start + r.size != text.size() || !IsUnicodeSpace(r.value)) break;
    text.remove_suffix(r.size);
  }
  return text;
}

std::string AsciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string Join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

// The sign is taken first and then every character must be a digit, so a bare sign, spaces or
// "1e3" give nullopt before from_chars runs.
std::optional<int64_t> ParseInt64(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // Parse the magnitude as unsigned so that -9223372036854775808 fits.
  uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  // A digit string beyond the uint64 range makes from_chars report result_out_of_range, which
  // gives nullopt.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  constexpr uint64_t kMax = static_cast<uint64_t>(INT64_MAX);
  if (negative) {
    if (magnitude > kMax + 1) return std::nullopt;
    // kMax + 1 is 9223372036854775808, which has no positive int64 form, so it maps straight to
    // INT64_MIN; every smaller magnitude negates without overflow.
    return magnitude == kMax + 1 ? INT64_MIN : -static_cast<int64_t>(magnitude);
  }
  if (magnitude > kMax) return std::nullopt;
  return static_cast<int64_t>(magnitude);
}

std::string_view ControlEscape(char c) {
  switch (c) {
    case '\a':
      return "\\a";
    case '\b':
      return "\\b";
    case '\f':
      return "\\f";
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    case '\v':
      return "\\v";
    default:
      return {};
  }
}

size_t CodePointCount(std::string_view text) {
  size_t count = 0;
  while (!text.empty()) {
    Rune r = DecodeRune(text);
    // DecodeRune returns size 1 or more on non-empty text, so the loop always advances and each
    // invalid byte counts once.
    text.remove_prefix(r.size);
    ++count;
  }
  return count;
}

}  // namespace base
