// The awg-quick configuration text of a tunnel profile.
#pragma once

#include <string>
#include <string_view>

#include "api/models.h"
#include "base/error.h"

namespace config {

// Renders the profile with this machine's private key. Refuses, before
// writing anything, values that would break the file's line structure and
// parameter names that are not plain alphanumeric or that awg-quick would
// treat as its own settings.
base::Result<std::string> Build(const api::TunnelProfile& profile, std::string_view privateKey);

}  // namespace config
