// Per-platform constants of the App.
#pragma once

#include <string>
#include <vector>

namespace app {

struct Options {
  std::string Platform;            // how the service knows this machine's devices
  std::string UserAgent;           // of every request to the service
  std::string TunnelName;          // the interface name
  std::string FallbackDeviceName;  // when the host name is unavailable
};

Options LinuxOptions();
Options WindowsOptions();

// The first record given (or the Windows defaults), each blank field
// replaced by its fallback.
Options normalizeOptions(const std::vector<Options>& given);

}  // namespace app
