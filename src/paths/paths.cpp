/*
 * Resolves the per-user configuration base directory from the environment and creates the
 * application's subdirectory under it.
 */
#include "paths/paths.h"

#include <cstdlib>

#include "fsutil/fsutil.h"

namespace paths {

namespace {

// An empty $XDG_CONFIG_HOME counts as unset and falls back to $HOME. A non-absolute one is refused
// rather than ignored.
base::Result<std::string> UserConfigDir() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg != nullptr && *xdg != '\0') {
    if (xdg[0] != '/') return base::Fail("path in $XDG_CONFIG_HOME is relative");
    return std::string(xdg);
  }
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return base::Fail("neither $XDG_CONFIG_HOME nor $HOME are defined");
  return std::string(home) + "/.config";
}

}  // namespace

base::Result<std::string> ConfigDir() {
  auto baseDir = UserConfigDir();
  if (!baseDir) return baseDir;
  std::string dir = fsutil::JoinPath(*baseDir, "Quorvel");
  if (auto status = fsutil::MkdirAll(dir, 0700); !status) return base::Fail(status.error());
  return dir;
}

}  // namespace paths
