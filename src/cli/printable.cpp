/*
 * Printable decodes the text rune by rune, copying the bytes of kept runes and escaping the
 * others; OutsideText escapes only for a terminal.
 */
#include "cli/printable.h"

#include "base/quote.h"
#include "base/strings.h"

namespace cli {

namespace {

bool IsControl(int32_t rune) { return rune < 0x20 || rune == 0x7f || (rune >= 0x80 && rune < 0xa0); }

}  // namespace

std::string Printable(std::string_view text, bool keepLines) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const base::Rune r = base::DecodeRune(text);
    // A negative value is never kept; with keepLines, only line feed and tab pass among the
    // control characters.
    const bool kept = r.value >= 0 && (!IsControl(r.value) || (keepLines && (r.value == '\n' || r.value == '\t')));
    if (kept) {
      out += text.substr(0, r.size);
    } else {
      base::AppendEscape(out, r.value, text);
    }
    text.remove_prefix(r.size);
  }
  return out;
}

std::string OutsideText(std::string_view text, bool terminal, bool keepLines) {
  return terminal ? Printable(text, keepLines) : std::string(text);
}

}  // namespace cli
