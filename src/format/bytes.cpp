#include "format/bytes.h"

#include <array>
#include <cstdio>
#include <string>

namespace format {

std::string Bytes(int64_t count) {
  static constexpr std::array<const char*, 5> kUnits = {"B", "KB", "MB", "GB", "TB"};
  double amount = static_cast<double>(count);
  size_t unit = 0;
  while (amount >= 1024 && unit + 1 < kUnits.size()) {
    amount /= 1024;
    ++unit;
  }
  if (unit == 0) return std::to_string(count) + " B";
  // glibc rounds the exact binary value of the double, ties to even, which
  // is the rounding we want.
  char text[64];
  std::snprintf(text, sizeof text, "%.1f %s", amount, kUnits[unit]);
  return text;
}

}  // namespace format
