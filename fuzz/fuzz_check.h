// Shared pieces of the fuzz targets.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/quote.h"

// Unlike assert, stays in every build type: a broken invariant must stop the
// fuzzer with a report, not pass silently in an optimised build.
#define FUZZ_CHECK(cond)                                     \
  do {                                                       \
    if (!(cond)) fuzzcheck::Fail(#cond, __FILE__, __LINE__); \
  } while (0)

// The same, with a text (quoted, so that odd bytes stay readable) that shows
// what was wrong.
#define FUZZ_CHECK_MSG(cond, text)                                   \
  do {                                                               \
    if (!(cond)) fuzzcheck::Fail(#cond, __FILE__, __LINE__, (text)); \
  } while (0)

namespace fuzzcheck {

[[noreturn]] inline void Fail(const char* what, const char* file, int line, std::string_view detail = {}) {
  std::fprintf(stderr, "%s:%d: invariant failed: %s\n", file, line, what);
  if (!detail.empty()) std::fprintf(stderr, "  detail: %s\n", base::Quote(detail).c_str());
  std::fflush(stderr);
  std::abort();
}

inline std::string_view AsText(const uint8_t* data, size_t size) { return {reinterpret_cast<const char*>(data), size}; }

// One UTF-8 sequence at the start of `text`, read here rather than with the
// project's own decoder so that the checks do not share its faults: the code
// point and its length, or {-1, 1} for a byte that starts no well-formed
// sequence (overlong forms, surrogates and values past U+10FFFF included).
struct Rune {
  int32_t value;
  size_t size;
};
inline Rune NextRune(std::string_view text) {
  const auto b0 = static_cast<unsigned char>(text[0]);
  if (b0 < 0x80) return {b0, 1};
  size_t size = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC0 ? 2 : 0;
  if (size == 0 || b0 >= 0xF8 || text.size() < size) return {-1, 1};
  int32_t value = b0 & (0x7F >> size);
  for (size_t i = 1; i < size; ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if ((b & 0xC0) != 0x80) return {-1, 1};
    value = value << 6 | (b & 0x3F);
  }
  static constexpr int32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (value < kSmallest[size] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return {-1, 1};
  return {value, size};
}

inline bool IsValidUTF8(std::string_view text) {
  while (!text.empty()) {
    const Rune r = NextRune(text);
    if (r.value < 0) return false;
    text.remove_prefix(r.size);
  }
  return true;
}

// Whether a JSON member key fills the field `name` (lower-case ASCII):
// equal when ASCII letter case is ignored, with the Kelvin sign and the long
// s standing for k and s (the two non-ASCII letters whose simple case
// folding is an ASCII letter).
inline bool KeyMatches(std::string_view key, std::string_view name) {
  size_t i = 0;
  for (char want : name) {
    if (i >= key.size()) return false;
    const Rune r = NextRune(key.substr(i));
    i += r.size;
    int32_t got = r.value >= 'A' && r.value <= 'Z' ? r.value - 'A' + 'a' : r.value;
    if (got == 0x212A) got = 'k';
    if (got == 0x017F) got = 's';
    if (got != want) return false;
  }
  return i == key.size();
}

}  // namespace fuzzcheck
