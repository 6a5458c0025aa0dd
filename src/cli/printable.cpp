#include "cli/printable.h"

#include <cstdio>

#include "base/strings.h"

namespace cli {

namespace {

bool IsControl(int32_t rune) { return rune < 0x20 || rune == 0x7f || (rune >= 0x80 && rune < 0xa0); }

void AppendHex(std::string& out, const char* format, unsigned value) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, format, value);
  out += buffer;
}

}  // namespace

std::string Printable(std::string_view text, bool keepLines) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const base::Rune r = base::DecodeRune(text);
    const std::string_view encoded = text.substr(0, r.size);
    text.remove_prefix(r.size);
    if (r.value < 0) {
      AppendHex(out, "\\x%02x", static_cast<unsigned char>(encoded[0]));
    } else if (!IsControl(r.value) || (keepLines && (r.value == '\n' || r.value == '\t'))) {
      out += encoded;
    } else if (r.value >= 0x80) {
      AppendHex(out, "\\u%04x", static_cast<unsigned>(r.value));
    } else if (std::string_view escape = base::ControlEscape(static_cast<char>(r.value)); !escape.empty()) {
      out += escape;
    } else {
      AppendHex(out, "\\x%02x", static_cast<unsigned>(r.value));
    }
  }
  return out;
}

}  // namespace cli
