#include "fsutil/fsutil.h"
#include "paths/paths.h"
#include "tunnellinux/controller.h"

namespace tunnellinux {

base::Result<std::string> Controller::configPath(const std::string& tunnelName) {
  std::string dir = configDir_;
  if (dir.empty()) {
    auto stateDir = paths::ConfigDir();
    if (!stateDir) return base::Fail(stateDir.error());
    dir = *stateDir;
  }
  return fsutil::JoinPath(dir, tunnelName + ".conf");
}

base::Result<std::string> Controller::writeConfig(const std::string& tunnelName, const std::string& configText) {
  auto path = configPath(tunnelName);
  if (!path) return path;
  if (auto made = fsutil::MkdirAll(fsutil::DirName(*path), 0700); !made) return base::Fail(made.error());

  std::string contents = configText;
  if (contents.empty() || contents.back() != '\n') contents += '\n';
  fsutil::AtomicWriteOptions options;
  // The temporary file sits beside the target so that the rename is atomic.
  options.tempPattern = tunnelName + "-*.conf";
  // Connect holds the tunnel lock, which every writer of this file takes.
  options.removeLeftovers = true;
  if (auto written = fsutil::WriteFileAtomic(*path, contents, options); !written) {
    return base::Fail(written.error());
  }
  return path;
}

}  // namespace tunnellinux
