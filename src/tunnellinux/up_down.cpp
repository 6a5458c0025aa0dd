#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <string_view>

#include "base/strings.h"
#include "fsutil/fsutil.h"
#include "tunnellinux/controller.h"

namespace tunnellinux {

namespace {

// What awg-quick and the tools it runs say when asked to take down an
// interface that is not there.
constexpr std::array<std::string_view, 4> kNotUpPhrases = {
    "not a wireguard interface",
    "not an amneziawg interface",
    "does not exist",
    "no such device",
};

}  // namespace

base::Status Controller::requireAWGQuick() {
  if (!runner_->LookPath("awg-quick")) {
    return base::Fail("awg-quick is required; install AmneziaWG tools before connecting");
  }
  return {};
}

base::Result<std::optional<fsutil::DirectoryLock>> Controller::lockTunnel(const std::string& dir) const {
  // awg-quick runs the file's hook lines as root: nobody else may swap it.
  if (auto safe = fsutil::RequireNotWritableByOthers(dir); !safe) return base::Fail(safe.error());
  auto lock = fsutil::LockDirectory(dir, tunnelLockPatience_);
  if (lock && !*lock) {
    return base::Fail("another quorvel command is bringing the tunnel up or down; try again once it has finished");
  }
  return lock;
}

base::Status Controller::Connect(const std::string& tunnelName, const std::string& configText) {
  if (auto valid = validateTunnelName(tunnelName); !valid) return valid;
  if (auto tools = requireAWGQuick(); !tools) return tools;
  auto target = configPath(tunnelName);
  if (!target) return base::Fail(target.error());
  const std::string dir = fsutil::DirName(*target);
  if (auto made = fsutil::MkdirAll(dir, 0700); !made) return made;
  auto lock = lockTunnel(dir);
  if (!lock) return base::Fail(lock.error());
  auto path = writeConfig(tunnelName, configText);
  if (!path) return base::Fail(path.error());
  // Only the path goes on the command line; the private key stays in the file.
  return runPrivileged("awg-quick", {"up", *path});
}

base::Status Controller::Disconnect(const std::string& tunnelName) {
  if (auto valid = validateTunnelName(tunnelName); !valid) return valid;
  if (auto tools = requireAWGQuick(); !tools) return tools;
  auto path = configPath(tunnelName);
  if (!path) return base::Fail(path.error());
  auto lock = lockTunnel(fsutil::DirName(*path));
  // A directory that is not there holds no configuration to guard.
  if (!lock && !lock.error().IsNotFound()) return base::Fail(lock.error());

  // Without the file, awg-quick can still take the interface down by name.
  std::string target = *path;
  struct stat st {};
  if (::stat(path->c_str(), &st) != 0 && errno == ENOENT) target = tunnelName;

  base::Status result = runPrivileged("awg-quick", {"down", target});
  if (inactiveTunnelError(result)) return {};
  return result;
}

bool inactiveTunnelError(const base::Status& result) {
  if (result) return false;
  const std::string message = base::AsciiLower(result.error().message());
  for (std::string_view phrase : kNotUpPhrases) {
    if (message.find(phrase) != std::string::npos) return true;
  }
  return false;
}

}  // namespace tunnellinux
