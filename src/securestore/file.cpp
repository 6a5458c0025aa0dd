#include "securestore/file.h"

#include <sodium.h>

#include "fsutil/fsutil.h"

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
  while (!encoded.empty() && encoded.back() == '=') encoded.pop_back();
  return fsutil::JoinPath(dir_, encoded + ".secret");
}

std::string FileStore::decode(const std::string&, std::string bytes) { return bytes; }

base::Result<Secret> FileStore::Get(const std::string& key) {
  auto bytes = fsutil::ReadFile(path(key));
  if (!bytes) {
    if (bytes.error().IsNotFound()) return Secret{};
    return base::Fail(bytes.error());
  }
  return Secret{decode(key, std::move(*bytes)), true};
}

base::Status FileStore::Set(const std::string& key, const std::string& value) {
  const std::string target = path(key);
  fsutil::AtomicWriteOptions options;
  options.mode = 0600;
  options.temp_pattern = "." + target.substr(target.rfind('/') + 1) + "-*.tmp";
  return fsutil::WriteFileAtomic(target, value, options);
}

base::Status FileStore::Delete(const std::string& key) { return fsutil::RemoveIfExists(path(key)); }

}  // namespace securestore
