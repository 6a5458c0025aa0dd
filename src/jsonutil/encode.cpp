#include "jsonutil/encode.h"

#include "base/strings.h"

namespace jsonutil {

void AppendString(std::string& out, std::string_view text) {
  out += '"';
  while (!text.empty()) {
    base::Rune r = base::DecodeRune(text);
    if (r.value < 0) {
      out += "\\ufffd";
    } else if (r.value < 0x80) {
      const char c = static_cast<char>(r.value);
      const std::string_view escape = base::ControlEscape(c);
      if (c == '"' || c == '\\') {
        out += '\\';
        out += c;
      } else if (!escape.empty() && c != '\a' && c != '\v') {
        out += escape;
      } else if (r.value < 0x20 || c == '<' || c == '>' || c == '&') {
        out += "\\u00";
        out += base::kLowerHexDigits[r.value >> 4];
        out += base::kLowerHexDigits[r.value & 0xF];
      } else {
        out += c;
      }
    } else if (r.value == 0x2028 || r.value == 0x2029) {
      out += r.value == 0x2028 ? "\\u2028" : "\\u2029";
    } else {
      out.append(text.substr(0, r.size));
    }
    text.remove_prefix(r.size);
  }
  out += '"';
}

}  // namespace jsonutil
