// How the App drives the tunnel. The Linux controller implements it; tests
// use small fakes.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace app {

// "Connected", "Disconnected" or "Unknown".
using TunnelStatus = std::string;
inline constexpr std::string_view kConnected = "Connected";
inline constexpr std::string_view kDisconnected = "Disconnected";
inline constexpr std::string_view kUnknown = "Unknown";

class TunnelController {
 public:
  virtual ~TunnelController() = default;
  virtual base::Status Connect(const std::string& tunnelName, const std::string& configText) = 0;
  virtual base::Status Disconnect(const std::string& tunnelName) = 0;
  // The status, and an error only when the question itself was invalid;
  // the status then says "Unknown".
  virtual std::pair<TunnelStatus, base::Status> Status(const std::string& tunnelName) = 0;
};

}  // namespace app
