#include "tunnellinux/controller.h"

#include <unistd.h>

#include "base/quote.h"

namespace tunnellinux {

namespace {

// Linux refuses interface names of IFNAMSIZ (16) bytes or more.
constexpr size_t kMaxTunnelNameBytes = 15;

bool effectiveUserIsRoot() { return ::geteuid() == 0; }

}  // namespace

Controller::Controller(ElevationMode mode, std::shared_ptr<CommandRunner> runner, std::string configDir,
                       std::function<bool()> isRoot, std::chrono::milliseconds tunnelLockPatience)
    : mode_(std::move(mode)),
      runner_(std::move(runner)),
      configDir_(std::move(configDir)),
      isRoot_(std::move(isRoot)),
      tunnelLockPatience_(tunnelLockPatience) {}

std::unique_ptr<Controller> NewController(ElevationMode mode) {
  return std::make_unique<Controller>(std::move(mode), std::make_shared<OSRunner>(), "", effectiveUserIsRoot);
}

base::Status validateTunnelName(const std::string& tunnelName) {
  if (tunnelName.empty()) return base::Fail("tunnel name is required");
  if (tunnelName.size() > kMaxTunnelNameBytes) {
    return base::Fail("Linux tunnel name " + base::Quote(tunnelName) + " is too long");
  }
  if (tunnelName.find_first_of("/\\") != std::string::npos || tunnelName == "." || tunnelName == "..") {
    return base::Fail("invalid Linux tunnel name " + base::Quote(tunnelName));
  }
  return {};
}

base::Status Controller::runPrivileged(const std::string& command, const std::vector<std::string>& args) {
  CommandRunner& runner = *runner_;
  if (isRoot_()) return runner.Run(command, args).second;

  std::vector<std::string> elevated;
  elevated.reserve(args.size() + 1);
  elevated.push_back(command);
  elevated.insert(elevated.end(), args.begin(), args.end());
  if (mode_ == "graphical" && runner.LookPath("pkexec")) return runner.Run("pkexec", elevated).second;
  // sudo is not looked up first: when it is missing, the failed run says so.
  return runner.Run("sudo", elevated).second;
}

std::pair<app::TunnelStatus, base::Status> Controller::Status(const std::string& tunnelName) {
  if (auto valid = validateTunnelName(tunnelName); !valid) {
    return {app::TunnelStatus(app::kUnknown), valid};
  }
  CommandRunner& runner = *runner_;
  if (!runner.LookPath("awg")) return {app::TunnelStatus(app::kDisconnected), {}};
  // Asked without elevation: an unprivileged "show" that fails, for lack of
  // the interface or of rights, reads as not connected.
  if (!runner.Run("awg", {"show", tunnelName}).second) return {app::TunnelStatus(app::kDisconnected), {}};
  return {app::TunnelStatus(app::kConnected), {}};
}

}  // namespace tunnellinux
