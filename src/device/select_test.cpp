/*
 * Runs MatchingPublicKey over a table of device lists against one fixed key and checks the
 * returned device's ID.
 */
#include "device/select.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace device {
namespace {

// Sets only ID, PublicKey and Enabled; every other field keeps its default.
api::CustomerDevice Device(int64_t id, std::string publicKey, bool enabled) {
  api::CustomerDevice device;
  device.ID = id;
  device.PublicKey = std::move(publicKey);
  device.Enabled = enabled;
  return device;
}

// The last cases show that the key must match byte for byte: a different letter case, a key one
// character short and one with a trailing newline all miss.
TEST(MatchingPublicKeyTest, PrefersFirstEnabledThenFirstDisabled) {
  const std::string key = "hSDwCYkwp1R0i33ctD73Wg2/Og0mOBr066SpjqqbTmo=";
  struct Case {
    std::string name;
    std::vector<api::CustomerDevice> devices;
    int64_t wantID;  // 0: no device
  } cases[] = {
      {"no devices", {}, 0},
      {"only other keys", {Device(1, "other", true), Device(2, "", true)}, 0},
      {"first enabled match wins", {Device(1, key, true), Device(2, key, true)}, 1},
      {"enabled after disabled", {Device(1, key, false), Device(2, "other", true), Device(3, key, true)}, 3},
      {"first of several disabled", {Device(1, key, false), Device(2, key, false)}, 1},
      {"case differs", {Device(1, "hsdwcykwp1r0i33ctd73wg2/og0mobr066spjqqbtmo=", true)}, 0},
      {"prefix of the key", {Device(1, key.substr(0, 43), true), Device(2, key + "\n", true)}, 0},
  };
  for (const auto& c : cases) {
    const api::CustomerDevice* got = MatchingPublicKey(c.devices, key);
    if (c.wantID == 0) {
      EXPECT_EQ(got, nullptr) << c.name;
      continue;
    }
    // ASSERT ends the test here, so got is never dereferenced when a device was wanted but null
    // came back.
    ASSERT_NE(got, nullptr) << c.name;
    EXPECT_EQ(got->ID, c.wantID) << c.name;
  }
}

}  // namespace
}  // namespace device
