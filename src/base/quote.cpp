/*
 * Quotes text for messages by decoding it one UTF-8 sequence at a time. Quotes and backslashes get
 * a backslash, printable code points are copied as their original bytes, and everything else goes
 * to AppendEscape. IsPrint decides what is printable in three steps: the ASCII range, then a table
 * of invisible code points, then the C library's classes under a C.UTF-8 locale made once.
 */
#include "base/quote.h"

#include <locale.h>
#include <wctype.h>

#include "base/strings.h"

namespace base {

namespace {

// Both bounds are inclusive, so {0x2000, 0x200F} covers sixteen code points.
struct Range {
  int32_t first;
  int32_t last;
};

// Space separators, format characters and other invisible code points that
// the C library may still call printable.
constexpr Range kInvisible[] = {
    {0x00A0, 0x00A0},   {0x00AD, 0x00AD},    {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},
    {0x070F, 0x070F},   {0x0890, 0x0891},    {0x08E2, 0x08E2},   {0x1680, 0x1680},   {0x180E, 0x180E},
    {0x2000, 0x200F},   {0x2028, 0x202F},    {0x205F, 0x2064},   {0x2066, 0x206F},   {0x3000, 0x3000},
    {0xD800, 0xF8FF},   {0xFEFF, 0xFEFF},    {0xFFF9, 0xFFFB},   {0xFFFE, 0xFFFF},   {0x110BD, 0x110BD},
    {0x110CD, 0x110CD}, {0x13430, 0x1343F},  {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
    {0xE0020, 0xE007F}, {0xF0000, 0x10FFFF},
};

// Created on first use and kept for the life of the process; newlocale gives a null locale_t when
// C.UTF-8 is not available.
locale_t Utf8Locale() {
  static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return locale;
}

// Writes `digits` lower-case nibbles, highest first and zero-padded: the value 0x9b with 4 digits
// gives 009b.
void AppendHex(std::string& out, uint32_t value, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kLowerHexDigits[(value >> shift) & 0xF];
}

}  // namespace

void AppendEscape(std::string& out, int32_t rune, std::string_view text) {
  // Only ASCII has letter escapes; an empty result from ControlEscape selects one of the numeric
  // forms below.
  const std::string_view escape = rune >= 0 && rune < 0x80 ? ControlEscape(static_cast<char>(rune)) : "";
  if (!escape.empty()) {
    out += escape;
  } else if (rune < 0) {
    out += "\\x";
    // A negative rune stands for one bad byte, so that byte is shown: 0xff becomes \xff, and Quote
    // then advances by one byte.
    AppendHex(out, static_cast<unsigned char>(text[0]), 2);
  } else if (rune < 0x80) {
    out += "\\x";
    AppendHex(out, static_cast<uint32_t>(rune), 2);
  } else if (rune < 0x10000) {
    out += "\\u";
    AppendHex(out, static_cast<uint32_t>(rune), 4);
  } else {
    out += "\\U";
    AppendHex(out, static_cast<uint32_t>(rune), 8);
  }
}

bool IsPrint(int32_t rune) {
  // ASCII is settled here: 0x20 to 0x7E print, while DEL and the controls do not; 0x80 to 0x9F
  // never print.
  if (rune < 0x80) return rune >= 0x20 && rune < 0x7F;
  if (rune < 0xA0) return false;
  for (const Range& range : kInvisible) {
    if (rune >= range.first && rune <= range.last) return false;
  }
  locale_t locale = Utf8Locale();
  // Without the locale, anything outside the table counts as printable.
  if (locale == static_cast<locale_t>(nullptr)) return true;
  return iswprint_l(static_cast<wint_t>(rune), locale) != 0;
}

std::string Quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  while (!text.empty()) {
    Rune r = DecodeRune(text);
    // Tested before printability, because both characters are printable yet must be escaped: the
    // input a"b quotes to "a\"b".
    if (r.value == '"' || r.value == '\\') {
      out += '\\';
      out += static_cast<char>(r.value);
    } else if (r.value >= 0 && IsPrint(r.value)) {
      out.append(text.substr(0, r.size));
    } else {
      AppendEscape(out, r.value, text);
    }
    text.remove_prefix(r.size);
  }
  out += '"';
  return out;
}

}  // namespace base
