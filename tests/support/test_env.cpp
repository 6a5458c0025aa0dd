/*
 * Test fixtures for scratch directories, file modes and environment variables, built on POSIX
 * calls and std::filesystem. TempDir makes a unique directory with mkdtemp, resolves every name it
 * is given against that directory, and on destruction opens up owner permissions throughout the
 * tree before deleting it. ScopedEnv saves a variable's previous value when built and restores or
 * unsets it when destroyed, so objects for the same name undo correctly only when destroyed in
 * reverse order.
 */
#include "test_env.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testsupport {

std::string ScratchRoot() {
  const char* root = std::getenv("TMPDIR");
  // An empty value falls back too; otherwise the pattern would start at the filesystem root.
  return root != nullptr && *root != '\0' ? root : "/tmp";
}

unsigned ModeOf(const std::string& path) {
  struct stat st {};
  // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the file
  // type. A failed stat, including one on a dangling link, also gives 0.
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TempDir::TempDir(const std::string& prefix) {
  // mkdtemp rewrites the six trailing X's in place, so the pattern must be a writable buffer.
  std::string pattern = ScratchRoot() + "/" + prefix + "-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp " + pattern + " failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // The error_code overloads keep the destructor from throwing; on failure the directory can be
  // left behind.
  std::error_code ignored;
  // Tests may leave read-only directories behind; open them up first.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    // The iterator descends into a directory only after visiting it, so each directory is opened
    // up before it is read.
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                 ignored);
  }
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::WriteFile(const std::string& name, const std::string& data, unsigned mode) const {
  std::string full = path_ + "/" + name;
  std::filesystem::create_directories(std::filesystem::path(full).parent_path());
  {
    // trunc replaces any earlier content; the inner scope closes and flushes the file before chmod
    // runs.
    std::ofstream out(full, std::ios::binary | std::ios::trunc);
    out << data;
  }
  ::chmod(full.c_str(), mode);
  return full;
}

std::string TempDir::ReadFile(const std::string& name) const {
  // A file that cannot be opened reads as empty text.
  std::ifstream in(path_ + "/" + name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool TempDir::Exists(const std::string& name) const {
  struct stat st {};
  // lstat, unlike ModeOf, counts a dangling symbolic link as existing.
  return ::lstat((path_ + "/" + name).c_str(), &st) == 0;
}

std::vector<std::string> TempDir::List(const std::string& dir) const {
  std::vector<std::string> names;
  std::error_code ignored;
  // A missing directory yields an empty list rather than an exception.
  for (const auto& entry : std::filesystem::directory_iterator(path_ + "/" + dir, ignored)) {
    names.push_back(entry.path().filename().string());
  }
  // Directory order is unspecified, so names are sorted to keep tests deterministic.
  std::sort(names.begin(), names.end());
  return names;
}

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
  // The old value is copied before setenv runs, because the pointer getenv returned may no longer
  // be valid afterwards.
  if (const char* old = std::getenv(name_.c_str())) old_ = old;
  if (value) {
    ::setenv(name_.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

ScopedEnv::~ScopedEnv() {
  if (old_) {
    ::setenv(name_.c_str(), old_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

}  // namespace testsupport
