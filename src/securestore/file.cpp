#include "securestore/file.h"

#include <sodium.h>

#include "base/quote.h"

namespace securestore {

base::Result<FileStore> NewFileStore(const std::string& dir) {
  if (auto status = fsutil::MkdirAll(dir, 0700); !status) return base::Fail(status.error());
  return FileStore(dir);
}

std::string FileStore::path(const std::string& key) const {
  constexpr int kVariant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
  std::string encoded(sodium_base64_ENCODED_LEN(key.size(), kVariant), '\0');
  sodium_bin2base64(encoded.data(), encoded.size(), reinterpret_cast<const unsigned char*>(key.data()), key.size(),
                    kVariant);
  encoded.resize(std::char_traits<char>::length(encoded.c_str()));
  return fsutil::JoinPath(dir_, encoded + ".secret");
}

base::Result<Secret> FileStore::Get(const std::string& key) {
  // Whoever can write the directory can put a link to any file of ours in
  // the secret's place and have it sent as a token.
  if (auto safe = fsutil::RequireNotWritableByOthers(dir_); !safe) return base::Fail(safe.error());
  auto bytes = fsutil::ReadFile(path(key), kMaxSecretBytes);
  if (!bytes) {
    if (bytes.error().IsNotFound()) return Secret{};
    return base::Fail(bytes.error());
  }
  // The stored bytes are the value as is.
  return Secret{std::move(*bytes), true};
}

base::Status FileStore::Set(const std::string& key, const std::string& value) {
  if (value.size() > kMaxSecretBytes) {
    return base::Fail("refusing to store " + base::Quote(key) + ": its " + std::to_string(value.size()) +
                      " bytes are more than the " + std::to_string(kMaxSecretBytes) + " a secret may hold");
  }
  fsutil::AtomicWriteOptions options;
  options.removeLeftovers = true;
  return fsutil::WriteFileAtomic(path(key), value, options);
}

base::Status FileStore::Delete(const std::string& key) {
  fsutil::RemoveTemporaries(dir_, fsutil::TempPattern(path(key)));
  return fsutil::RemoveIfExists(path(key));
}

}  // namespace securestore
