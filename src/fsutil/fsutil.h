// File-system helpers used by every store: whole-file reads, directory
// creation and the one atomic write that replaces a file in one step.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "fsutil/file_descriptor.h"

namespace fsutil {

// State files hold a URL, a token or a key: anything near this size is not
// one of ours, and reading it whole would only cost memory.
inline constexpr size_t kMaxStateFileBytes = 1 << 20;

// Reads a whole regular file, following symbolic links. A file larger than
// `maxBytes` fails with "file too large" after reading at most that much; a
// FIFO, device or socket fails at once instead of blocking or never ending.
base::Result<std::string> ReadFile(const std::string& path, size_t maxBytes = kMaxStateFileBytes);

// Creates `path` and any missing parents with `mode` (as reduced by the
// umask). Existing directories are left as they are; a file in the way fails.
base::Status MkdirAll(const std::string& path, mode_t mode);

struct AtomicWriteOptions {
  // Mode of the new file, set regardless of the umask.
  mode_t mode = 0600;
  // Keep the mode of a regular file already at the path instead of `mode`.
  // A symbolic link lends nothing: its target is someone else's file.
  bool keepExistingMode = false;
  // Name of the temporary file in the target's directory; the last "*" is
  // replaced by a random number. Empty means TempPattern(path).
  std::string tempPattern;
  // Remove temporaries of this naming first: a run killed mid-write leaves
  // its temporary behind. Only for a caller that holds the lock every writer
  // of the file takes, or it could remove one that is still being written.
  bool removeLeftovers = false;
};

// The temporaries' name pattern unless a caller gives its own: "." + the
// target's base name + "-*.tmp".
std::string TempPattern(std::string_view path);

// Writes `data` to a new temporary file in the target's directory, flushes
// it to disk and renames it over `path`. Readers see the old or the new
// file, never a part; on any failure the temporary file is removed and the
// old file is untouched. A symbolic link at `path` is replaced by the new
// file, never written through, so the file it pointed to stays as it was.
base::Status WriteFileAtomic(const std::string& path, std::string_view data, const AtomicWriteOptions& options = {});

// Writes all of `data` to `fd`, through short writes and interruptions;
// `path` names the file in the error, as "write /x: no space left on device".
base::Status WriteAll(int fd, std::string_view data, const std::string& path);

// Removes a file; a missing file is not an error.
base::Status RemoveIfExists(const std::string& path);

// Removes the files in `dir` named by `pattern` with its last "*" (or, without
// one, the end) standing for a decimal number: the temporaries WriteFileAtomic
// makes from that pattern. Best effort: what cannot be removed stays.
void RemoveTemporaries(const std::string& dir, std::string_view pattern);

// Fails, with a line naming the directory and the chmod that fixes it, when
// other users may write to `dir`: they could swap the files in it. A
// directory that cannot be looked at is left to the operation that follows.
base::Status RequireNotWritableByOthers(const std::string& dir);

// An exclusive advisory lock (flock) on a directory, released when the
// object goes: closing the only descriptor of the open directory releases
// it. Locking the directory itself adds no file to it. Two locks on one
// directory exclude each other even within one process, so a holder must
// not ask for the same lock again.
class DirectoryLock {
 public:
  DirectoryLock(DirectoryLock&&) noexcept = default;
  DirectoryLock& operator=(DirectoryLock&&) = delete;

 private:
  friend base::Result<std::optional<DirectoryLock>> LockDirectory(const std::string& dir,
                                                                  std::optional<std::chrono::milliseconds> patience);
  explicit DirectoryLock(FileDescriptor fd) : fd_(std::move(fd)) {}
  FileDescriptor fd_;
};

// Takes the lock on an existing directory, waiting as long as another holds
// it; with a `patience`, gives up after that long and returns nullopt.
base::Result<std::optional<DirectoryLock>> LockDirectory(
    const std::string& dir, std::optional<std::chrono::milliseconds> patience = std::nullopt);

// Lexical clean-up of a path: repeated separators folded, "." dropped, ".."
// taking away the element before it (dropped at the root, kept at the start
// of a relative path), no trailing separator; "" becomes ".". The file
// system is not asked.
std::string CleanPath(std::string_view path);
std::string JoinPath(std::string_view dir, std::string_view name);
std::string DirName(std::string_view path);

}  // namespace fsutil
