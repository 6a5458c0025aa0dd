// Finding this machine's device among the customer's devices.
#pragma once

#include <string_view>
#include <vector>

#include "api/models.h"

namespace device {

// The first enabled device whose public key equals `publicKey`, else the
// first matching one (disabled), else nullptr.
const api::CustomerDevice* MatchingPublicKey(const std::vector<api::CustomerDevice>& devices,
                                             std::string_view publicKey);

}  // namespace device
