// The Linux tunnel controller: awg to ask whether the interface is up,
// awg-quick (through sudo or pkexec unless root) to bring it up and down.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/tunnel.h"
#include "base/error.h"
#include "fsutil/fsutil.h"

namespace tunnellinux {

// "terminal" elevates with sudo; "graphical" with pkexec when it is found.
using ElevationMode = std::string;

// Finds and runs outside programs. Tests replace it with a fake.
class CommandRunner {
 public:
  virtual ~CommandRunner() = default;
  virtual base::Result<std::string> LookPath(const std::string& file) = 0;
  // The program's combined output, and an error (a commandError) when it
  // could not start or did not exit with status 0. The output is returned
  // in both cases.
  virtual std::pair<std::string, base::Status> Run(const std::string& name, const std::vector<std::string>& args) = 0;
};

// Runs programs directly with posix_spawn, no shell, stdin from /dev/null.
class OSRunner : public CommandRunner {
 public:
  base::Result<std::string> LookPath(const std::string& file) override;
  std::pair<std::string, base::Status> Run(const std::string& name, const std::vector<std::string>& args) override;
};

// How long a bring-up or tear-down waits for one that another run has under
// way (which may sit at a sudo password prompt) before it gives up.
inline constexpr std::chrono::milliseconds kTunnelLockPatience = std::chrono::minutes(2);

// Bring-up and tear-down hold an flock on the configuration directory from
// the configuration write to the end of awg-quick, so runs side by side take
// turns instead of mixing their files and interfaces.
class Controller : public app::TunnelController {
 public:
  // `runner` and `isRoot` are required; an empty `configDir` means the state
  // directory.
  Controller(ElevationMode mode, std::shared_ptr<CommandRunner> runner, std::string configDir,
             std::function<bool()> isRoot, std::chrono::milliseconds tunnelLockPatience = kTunnelLockPatience);

  base::Status Connect(const std::string& tunnelName, const std::string& configText) override;
  base::Status Disconnect(const std::string& tunnelName) override;
  std::pair<app::TunnelStatus, base::Status> Status(const std::string& tunnelName) override;

  // Exposed for tests of the elevation rule and the file writing.
  base::Status runPrivileged(const std::string& command, const std::vector<std::string>& args);
  base::Result<std::string> configPath(const std::string& tunnelName);
  base::Result<std::string> writeConfig(const std::string& tunnelName, const std::string& configText);

 private:
  base::Status requireAWGQuick();
  base::Result<std::optional<fsutil::DirectoryLock>> lockTunnel(const std::string& dir) const;

  ElevationMode mode_;
  std::shared_ptr<CommandRunner> runner_;
  std::string configDir_;
  std::function<bool()> isRoot_;
  std::chrono::milliseconds tunnelLockPatience_;
};

// The controller the program uses: the OS runner, the state directory and
// the effective user id asked at each call.
std::unique_ptr<Controller> NewController(ElevationMode mode);

base::Status validateTunnelName(const std::string& tunnelName);

// Whether a failed tear-down only says that the tunnel was not up.
bool inactiveTunnelError(const base::Status& result);

}  // namespace tunnellinux
