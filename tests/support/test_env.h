// Small fixtures for tests: scratch directories, file modes and scoped
// environment variables.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// Where scratch files go: $TMPDIR, or /tmp when it is unset or empty.
std::string ScratchRoot();

// The permission bits of `path` (links followed), or 0 when it is missing.
unsigned ModeOf(const std::string& path);

// A new directory under ScratchRoot(), removed with all it holds when the
// object goes.
class TempDir {
 public:
  // `prefix` starts the directory's name, to tell whose leftovers are whose.
  explicit TempDir(const std::string& prefix = "quorvel-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // Writes `data` to path()/name (creating parent directories) and returns the full path.
  std::string WriteFile(const std::string& name, const std::string& data, unsigned mode = 0600) const;
  std::string ReadFile(const std::string& name) const;
  bool Exists(const std::string& name) const;
  // Names of the entries directly inside path()/dir.
  std::vector<std::string> List(const std::string& dir = "") const;

 private:
  std::string path_;
};

// Sets (or, with nullopt, unsets) a variable and restores it on destruction.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace testsupport
