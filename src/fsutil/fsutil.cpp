/*
 * Implements the file helpers over POSIX calls, with FileDescriptor and the local TempFile
 * releasing descriptors and temporaries on each early return. WriteFileAtomic ties most of them
 * together: it takes the old mode, optionally sweeps leftovers through RemoveTemporaries and
 * IsTemporaryName, creates an exclusive temporary via CreateTemp, then chmods, writes, syncs,
 * closes and renames it, and calls Keep only once the rename has succeeded. JoinPath, DirName and
 * CleanPath work on text alone. LockDirectory hands back a DirectoryLock that owns the locked
 * descriptor.
 */
#include "fsutil/fsutil.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <memory>
#include <thread>
#include <vector>

#include "base/quote.h"
#include "base/strings.h"

namespace fsutil {

namespace {

// Closes the descriptor and removes the temporary file unless released.
class TempFile {
 public:
  TempFile(FileDescriptor fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  // The descriptor is closed before the unlink, and an empty path marks a file that Keep has given
  // up.
  ~TempFile() {
    (void)fd_.Close();
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  int fd() const { return fd_.get(); }
  const std::string& path() const { return path_; }
  // Exposes close's result, which the destructor discards; a second Close returns 0, so the later
  // destructor call does nothing.
  int Close() { return fd_.Close(); }
  // Clearing the path is what stops the destructor's unlink.
  void Keep() { path_.clear(); }

 private:
  FileDescriptor fd_;
  std::string path_;
};

// If getrandom fails or fills fewer than four bytes, the process id XORed with the current second
// is used instead.
uint32_t RandomNumber() {
  uint32_t value = 0;
  if (::getrandom(&value, sizeof value, 0) != sizeof value) {
    value = static_cast<uint32_t>(::getpid()) ^ static_cast<uint32_t>(::time(nullptr));
  }
  return value;
}

// Whether `name` is `pattern` with its last "*" (or, without one, its end)
// replaced by a number as RandomNumber makes them.
bool IsTemporaryName(std::string_view name, std::string_view pattern) {
  // With no "*", rfind gives npos, so the prefix is the whole pattern and the suffix is empty. For
  // ".f-*.tmp" and ".f-4294967295.tmp", the prefix is ".f-", the suffix is ".tmp" and the number
  // is "4294967295".
  const size_t star = pattern.rfind('*');
  const std::string_view prefix = pattern.substr(0, star);
  const std::string_view suffix = star == std::string_view::npos ? "" : pattern.substr(star + 1);
  // The strict <= requires at least one character between prefix and suffix, so ".f-.tmp" is
  // rejected and the two cannot overlap.
  if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix)) {
    return false;
  }
  const std::string_view number = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  // Ten digits is the length of the largest uint32_t, 4294967295, so ".f-12345678901.tmp" fails.
  return number.size() <= 10 && std::ranges::all_of(number, base::IsAsciiDigit);
}

// Not mkostemps: it fills in six letters and digits, while the names here
// carry a decimal number, which is how RemoveTemporaries tells a leftover of
// ours from a file someone else named alike.
base::Result<std::unique_ptr<TempFile>> CreateTemp(const std::string& dir, const std::string& pattern) {
  const size_t star = pattern.rfind('*');
  // Only EEXIST leads to another name; any other open error is returned at once.
  for (int attempt = 0; attempt < 10000; ++attempt) {
    std::string name = pattern;
    if (star != std::string::npos) {
      name.replace(star, 1, std::to_string(RandomNumber()));
    } else {
      name += std::to_string(RandomNumber());
    }
    std::string path = JoinPath(dir, name);
    // With O_EXCL, open fails on any existing entry, even a symbolic link, instead of opening it.
    // The 0600 here is later set exactly by fchmod.
    FileDescriptor fd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (fd.valid()) return std::make_unique<TempFile>(std::move(fd), std::move(path));
    if (errno != EEXIST) return base::Fail(base::Error::System("open", path, errno));
  }
  return base::Fail(base::Error::System("open", JoinPath(dir, pattern), EEXIST));
}

}  // namespace

// write may take fewer bytes than asked, so the loop drops what was written and retries EINTR.
// Empty data succeeds without a call.
base::Status WriteAll(int fd, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::Fail(base::Error::System("write", path, errno));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

base::Result<std::string> ReadFile(const std::string& path, size_t maxBytes) {
  // Without O_NONBLOCK a FIFO at the path would hold the open until some
  // writer came along.
  const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) return base::Fail(base::Error::System("open", path, errno));
  auto fail = [&path](int err) { return base::Fail(base::Error::System("read", path, err)); };
  struct stat st {};
  // fstat on the open descriptor looks at what was actually opened, not whatever is at the path
  // now.
  if (::fstat(fd.get(), &st) != 0) return fail(errno);
  if (S_ISDIR(st.st_mode)) return fail(EISDIR);
  if (!S_ISREG(st.st_mode)) return base::Fail("read " + path + ": not a regular file");
  // A sparse file's st_size counts its holes, so a large sparse file is refused here without any
  // read.
  if (static_cast<uintmax_t>(st.st_size) > maxBytes) return fail(EFBIG);
  std::string data;
  char buffer[8192];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    if (n == 0) break;
    // The size checked above may have grown since.
    if (static_cast<size_t>(n) > maxBytes - data.size()) return fail(EFBIG);
    data.append(buffer, static_cast<size_t>(n));
  }
  return data;
}

// Recurses on DirName until it reaches an existing directory, "." or "/", and creates the missing
// ones on the way back. For a/b/c with only a present, it creates a/b, then a/b/c. stat follows
// links, so a link to a directory counts as one.
base::Status MkdirAll(const std::string& path, mode_t mode) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return base::Fail(base::Error::System("mkdir", path, ENOTDIR));
  }
  const std::string parent = DirName(path);
  if (parent != path && parent != "." && parent != "/") {
    if (auto status = MkdirAll(parent, mode); !status) return status;
  }
  if (::mkdir(path.c_str(), mode) != 0) {
    int err = errno;
    // Another process may have created it meanwhile.
    if (err == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return base::Fail(base::Error::System("mkdir", path, err));
  }
  return {};
}

// For "/a/b/conf.json" this gives ".conf.json-*.tmp"; a path without "/" is used whole.
std::string TempPattern(std::string_view path) {
  const size_t slash = path.rfind('/');
  std::string pattern = ".";
  pattern += path.substr(slash == std::string_view::npos ? 0 : slash + 1);
  return pattern + "-*.tmp";
}

base::Status WriteFileAtomic(const std::string& path, std::string_view data, const AtomicWriteOptions& options) {
  const std::string dir = DirName(path);
  mode_t mode = options.mode;
  if (options.keepExistingMode) {
    struct stat st {};
    // lstat does not follow a link, so only a regular file at the path lends its permission bits,
    // including the setuid, setgid and sticky bits.
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) mode = st.st_mode & 07777;
  }
  const std::string pattern = options.tempPattern.empty() ? TempPattern(path) : options.tempPattern;
  // The sweep runs before this call's own temporary exists, so it cannot remove that one.
  if (options.removeLeftovers) RemoveTemporaries(dir, pattern);
  auto created = CreateTemp(dir, pattern);
  if (!created) return base::Fail(created.error());
  std::unique_ptr<TempFile> temp = std::move(*created);

  // The mode is set with fchmod because open's mode is reduced by the umask.
  if (::fchmod(temp->fd(), mode) != 0) {
    return base::Fail(base::Error::System("chmod", temp->path(), errno));
  }
  if (auto status = WriteAll(temp->fd(), data, temp->path()); !status) return status;
  // Syncing before the rename keeps the rename from publishing data that has not reached the disk.
  if (::fsync(temp->fd()) != 0) return base::Fail(base::Error::System("sync", temp->path(), errno));
  if (temp->Close() != 0) return base::Fail(base::Error::System("close", temp->path(), errno));
  // The temporary sits in DirName(path), on the same file system, so the rename replaces the
  // target in one step.
  if (::rename(temp->path().c_str(), path.c_str()) != 0) {
    return base::Fail(base::Error::System("rename", temp->path() + " " + path, errno));
  }
  temp->Keep();
  return {};
}

base::Status RemoveIfExists(const std::string& path) {
  // Only ENOENT counts as success; any other unlink error, including one for a directory, is
  // returned.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return base::Fail(base::Error::System("remove", path, errno));
  }
  return {};
}

void RemoveTemporaries(const std::string& dir, std::string_view pattern) {
  DIR* stream = ::opendir(dir.c_str());
  if (stream == nullptr) return;
  while (const dirent* entry = ::readdir(stream)) {
    // Errors are ignored. A match needs digits between prefix and suffix, so "." and ".." never
    // match.
    if (IsTemporaryName(entry->d_name, pattern)) ::unlinkat(::dirfd(stream), entry->d_name, 0);
  }
  ::closedir(stream);
}

base::Status RequireNotWritableByOthers(const std::string& dir) {
  struct stat st {};
  // A failed stat passes. The sticky bit is not considered, so 01777 is refused.
  if (::stat(dir.c_str(), &st) != 0 || (st.st_mode & S_IWOTH) == 0) return {};
  const std::string quoted = base::Quote(dir);
  return base::Fail("directory " + quoted + " is writable by other users, who could swap the files in it;" +
                    " fix it with: chmod o-w " + quoted);
}

base::Result<std::optional<DirectoryLock>> LockDirectory(const std::string& dir,
                                                         std::optional<std::chrono::milliseconds> patience) {
  FileDescriptor opened(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!opened.valid()) return base::Fail(base::Error::System("open", dir, errno));
  // The number is taken before the move, because `opened` is empty afterwards.
  const int fd = opened.get();
  // Once the lock owns the descriptor, each failing return closes it through the lock's
  // destructor.
  DirectoryLock lock(std::move(opened));
  if (!patience) {
    while (::flock(fd, LOCK_EX) != 0) {
      if (errno != EINTR) return base::Fail(base::Error::System("lock", dir, errno));
    }
    return std::optional<DirectoryLock>(std::move(lock));
  }
  // flock cannot wait for a bounded time, so ask again until the time is up.
  constexpr auto kPollInterval = std::chrono::milliseconds(20);
  const auto deadline = std::chrono::steady_clock::now() + *patience;
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return std::optional<DirectoryLock>(std::move(lock));
    if (errno != EWOULDBLOCK && errno != EINTR) return base::Fail(base::Error::System("lock", dir, errno));
    // The deadline is checked only after an attempt, so a zero patience still tries once.
    if (std::chrono::steady_clock::now() >= deadline) return std::optional<DirectoryLock>();
    std::this_thread::sleep_for(kPollInterval);
  }
}

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path[0] == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view part = path.substr(i, j - i);
    i = j + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // ".." removes the previous element unless that is itself "..". In a relative path it is
      // kept, so "a/../.." gives "..". At the root it is dropped, so "/../a" gives "/a".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += '/';
    out += parts[k];
  }
  if (out.empty()) return ".";
  return out;
}

std::string JoinPath(std::string_view dir, std::string_view name) {
  std::string joined(dir);
  joined += '/';
  joined += name;
  // The join is cleaned, so ".." in the name climbs out of dir: "/state/" and "../x" give "/x".
  return CleanPath(joined);
}

std::string DirName(std::string_view path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  // Keeping the slash makes "/c" give "/" rather than "". "/a/b/c.json" becomes "/a/b/" and then
  // "/a/b".
  return CleanPath(path.substr(0, slash + 1));
}

}  // namespace fsutil
