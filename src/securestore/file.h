// Secrets as files, one per key, in a directory of mode 0700.
#pragma once

#include <cstddef>
#include <string>

#include "fsutil/fsutil.h"
#include "securestore/store.h"

namespace securestore {

// The largest value Set stores, and so the largest file Get reads: a value
// the store wrote must always read back.
inline constexpr size_t kMaxSecretBytes = fsutil::kMaxStateFileBytes;

// Set and Delete expect the caller to hold the state lock: they remove the
// temporaries a killed run left for the key, which must not be one that
// another run is still writing.
class FileStore : public Store {
 public:
  // Also removes the key's leftover temporaries.
  base::Status Delete(const std::string& key) override;
  // Refuses to read from a directory other users can write.
  base::Result<Secret> Get(const std::string& key) override;
  // Replaces the file in one step; the file is mode 0600 afterwards whatever
  // mode an earlier file had. A value over kMaxSecretBytes is refused and
  // nothing is written.
  base::Status Set(const std::string& key, const std::string& value) override;

  // dir/<key in unpadded URL-safe base64>.secret
  std::string path(const std::string& key) const;

 private:
  friend base::Result<FileStore> NewFileStore(const std::string& dir);
  explicit FileStore(std::string dir) : dir_(std::move(dir)) {}

  std::string dir_;
};

// Creates `dir` (mode 0700, parents too) and returns a store on it.
base::Result<FileStore> NewFileStore(const std::string& dir);

}  // namespace securestore
