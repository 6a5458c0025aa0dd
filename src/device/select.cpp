/*
 * Scans once and returns a pointer into `devices`: the first enabled exact key match, otherwise
 * the first disabled one.
 */
#include "device/select.h"

namespace device {

const api::CustomerDevice* MatchingPublicKey(const std::vector<api::CustomerDevice>& devices,
                                             std::string_view publicKey) {
  const api::CustomerDevice* firstDisabled = nullptr;
  for (const auto& device : devices) {
    if (device.PublicKey != publicKey) continue;
    if (device.Enabled) return &device;
    // Only the first disabled match is kept; a later enabled match still replaces it, through the
    // early return.
    if (firstDisabled == nullptr) firstDisabled = &device;
  }
  return firstDisabled;
}

}  // namespace device
