// The per-user state directory, "Quorvel" under the configuration directory.
#pragma once

#include <string>

#include "base/error.h"

namespace paths {

// $XDG_CONFIG_HOME/Quorvel, else $HOME/.config/Quorvel; created with mode
// 0700 (missing parents too) at every call, nothing cached.
base::Result<std::string> ConfigDir();

}  // namespace paths
