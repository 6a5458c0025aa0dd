#include "format/bytes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace format {
namespace {

TEST(BytesTest, Formats) {
  constexpr int64_t KB = 1024;
  struct Case {
    int64_t count;
    std::string want;
  } cases[] = {
      {0, "0 B"},
      {1, "1 B"},
      {1023, "1023 B"},
      {-2048, "-2048 B"},
      {INT64_MIN, "-9223372036854775808 B"},
      {KB, "1.0 KB"},
      {1536, "1.5 KB"},
      // Exact ties go to the even digit.
      {1280, "1.2 KB"},                           // 1.25
      {1792, "1.8 KB"},                           // 1.75
      {KB * 1024 * 3 + KB * 1024 / 4, "3.2 MB"},  // 3.25
      // Around 1.05, which a double cannot hold: the exact binary value decides.
      {1075, "1.0 KB"},  // 1.0498...
      {1076, "1.1 KB"},  // 1.0507...
      // The unit is chosen before rounding.
      {KB * KB - 1, "1024.0 KB"},
      {KB * KB, "1.0 MB"},
      {KB * KB * KB, "1.0 GB"},
      {KB * KB * KB * KB, "1.0 TB"},
      {int64_t{1} << 50, "1024.0 TB"},
      {INT64_MAX, "8388608.0 TB"},
  };
  for (const auto& c : cases) EXPECT_EQ(Bytes(c.count), c.want) << c.count;
}

}  // namespace
}  // namespace format
