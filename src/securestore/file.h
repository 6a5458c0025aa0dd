// Secrets as files, one per key, in a directory of mode 0700.
#pragma once

#include <string>

#include "securestore/store.h"

namespace securestore {

class FileStore : public Store {
 public:
  base::Status Delete(const std::string& key) override;
  base::Result<Secret> Get(const std::string& key) override;
  // Replaces the file in one step; the file is mode 0600 afterwards whatever
  // mode an earlier file had.
  base::Status Set(const std::string& key, const std::string& value) override;

  // dir/<key in unpadded URL-safe base64>.secret
  std::string path(const std::string& key) const;
  const std::string& dir() const { return dir_; }

 private:
  friend base::Result<FileStore> NewFileStore(const std::string& dir);
  explicit FileStore(std::string dir) : dir_(std::move(dir)) {}

  // The stored bytes are the value as is.
  static std::string decode(const std::string& key, std::string bytes);

  std::string dir_;
};

// Creates `dir` (mode 0700, parents too) and returns a store on it.
base::Result<FileStore> NewFileStore(const std::string& dir);

}  // namespace securestore
