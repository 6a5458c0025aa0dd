// base::Quote on arbitrary bytes: the quoted text reads back, with the
// escapes Quote writes, to exactly the input, and between its quotes holds
// nothing a terminal could act on or hide.
#include <string>
#include <vector>

#include "base/quote.h"
#include "fuzz_check.h"

namespace {

using fuzzcheck::NextRune;

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;  // Quote writes hex digits in lower case only
}

void AppendUTF8(std::string& out, int32_t r) {
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | r >> 6);
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | r >> 12);
    out += static_cast<char>(0x80 | (r >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | r >> 18);
    out += static_cast<char>(0x80 | (r >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (r >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

// Code points that must never stand in the output as they are, whatever the
// C library's tables say: they are invisible, reorder text or end lines.
bool MustBeEscaped(int32_t r) {
  if (r < 0x20 || (r >= 0x7F && r <= 0xA0) || r == 0xAD) return true;
  if ((r >= 0x2000 && r <= 0x200F) || (r >= 0x2028 && r <= 0x202F) || (r >= 0x2060 && r <= 0x206F)) return true;
  if (r == 0xFEFF || (r >= 0xFFF9 && r <= 0xFFFB) || r == 0xFFFE || r == 0xFFFF) return true;
  if ((r >= 0xE000 && r <= 0xF8FF) || (r >= 0xE0000 && r <= 0xE007F) || r >= 0xF0000) return true;
  return false;
}

// Reads the hex digits of an escape; -1 when they are not all there.
int64_t ReadHex(std::string_view& text, size_t digits) {
  if (text.size() < digits) return -1;
  int64_t value = 0;
  for (size_t i = 0; i < digits; ++i) {
    const int d = HexDigit(text[i]);
    if (d < 0) return -1;
    value = value * 16 + d;
  }
  text.remove_prefix(digits);
  return value;
}

// Reads a quoted text back, strict about what Quote would have written:
// every escape must be the one Quote picks for that character.
std::string Unquote(std::string_view quoted, std::vector<size_t>& rawBytes) {
  FUZZ_CHECK_MSG(quoted.size() >= 2 && quoted.front() == '"' && quoted.back() == '"', quoted);
  std::string_view text = quoted.substr(1, quoted.size() - 2);
  std::string out;
  while (!text.empty()) {
    const char c = text[0];
    if (c != '\\') {
      FUZZ_CHECK_MSG(c != '"', quoted);
      const auto r = NextRune(text);
      FUZZ_CHECK_MSG(r.value >= 0, quoted);
      FUZZ_CHECK_MSG(!MustBeEscaped(r.value), quoted);
      FUZZ_CHECK_MSG(base::IsPrint(r.value), quoted);
      out.append(text.substr(0, r.size));
      text.remove_prefix(r.size);
      continue;
    }
    FUZZ_CHECK_MSG(text.size() >= 2, quoted);
    const char kind = text[1];
    text.remove_prefix(2);
    switch (kind) {
      case 'a':
        out += '\a';
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'v':
        out += '\v';
        break;
      case '\\':
        out += '\\';
        break;
      case '"':
        out += '"';
        break;
      case 'x': {
        const int64_t byte = ReadHex(text, 2);
        FUZZ_CHECK_MSG(byte >= 0, quoted);
        if (byte < 0x80) {
          // ASCII controls without a letter escape of their own, and DEL.
          FUZZ_CHECK_MSG(byte < 0x20 || byte == 0x7F, quoted);
          FUZZ_CHECK_MSG(std::string_view("\a\b\f\n\r\t\v").find(static_cast<char>(byte)) == std::string_view::npos,
                         quoted);
        } else {
          rawBytes.push_back(out.size());
        }
        out += static_cast<char>(byte);
        break;
      }
      case 'u':
      case 'U': {
        const int64_t r = ReadHex(text, kind == 'u' ? 4 : 8);
        FUZZ_CHECK_MSG(r >= 0, quoted);
        if (kind == 'u') {
          FUZZ_CHECK_MSG(r >= 0x80 && (r < 0xD800 || r > 0xDFFF), quoted);
        } else {
          FUZZ_CHECK_MSG(r >= 0x10000 && r <= 0x10FFFF, quoted);
        }
        FUZZ_CHECK_MSG(!base::IsPrint(static_cast<int32_t>(r)), quoted);
        AppendUTF8(out, static_cast<int32_t>(r));
        break;
      }
      default:
        FUZZ_CHECK_MSG(false && "unknown escape", quoted);
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input = fuzzcheck::AsText(data, size);
  const std::string quoted = base::Quote(input);
  FUZZ_CHECK_MSG(fuzzcheck::IsValidUTF8(quoted), quoted);

  std::vector<size_t> rawBytes;
  const std::string back = Unquote(quoted, rawBytes);
  FUZZ_CHECK_MSG(back == input, quoted);
  // A byte is written as \xHH only where no character starts: a valid
  // sequence must have been written as itself or as \u.
  for (size_t at : rawBytes) FUZZ_CHECK_MSG(NextRune(std::string_view(back).substr(at)).value < 0, quoted);

  // Quoting is a pure function of the bytes.
  FUZZ_CHECK(base::Quote(input) == quoted);
  return 0;
}
