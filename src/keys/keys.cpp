#include "keys/keys.h"

#include <sodium.h>
#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace keys {
namespace {

constexpr size_t kKeySize = crypto_scalarmult_curve25519_BYTES;
static_assert(kKeySize == 32);

using KeyBytes = std::array<unsigned char, kKeySize>;

// Wipes a buffer that held secret bytes when it goes out of scope, on every
// return path.
class Wiper {
 public:
  Wiper(void* data, size_t size) : data_(data), size_(size) {}
  Wiper(const Wiper&) = delete;
  Wiper& operator=(const Wiper&) = delete;
  ~Wiper() { sodium_memzero(data_, size_); }

 private:
  void* data_;
  size_t size_;
};

base::Status InitSodium() {
  // sodium_init is itself safe to call from several threads; the static only
  // saves repeating it.
  static const int result = sodium_init();
  if (result < 0) return base::Fail("cannot initialise libsodium");
  return {};
}

std::string EncodeBase64(const unsigned char* data, size_t size) {
  std::vector<char> text(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL));
  Wiper wipe(text.data(), text.size());
  sodium_bin2base64(text.data(), text.size(), data, size, sodium_base64_VARIANT_ORIGINAL);
  return std::string(text.data());
}

base::Error IllegalBase64(size_t offset) {
  return base::Error("illegal base64 data at input byte " + std::to_string(offset));
}

bool IsBase64TextByte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
         c == '=' || c == '\r' || c == '\n';
}

// Strict padded standard base64 with CR and LF skipped. Every byte is
// screened here first: libsodium reads bytes from 0x80 up as "/" (it maps a
// signed char) and treats NUL as part of any ignore set (it looks it up with
// strchr). Given an end pointer it also stops quietly at the first
// character it cannot use, so the end is checked too. The message carries
// only a position, never the text, which may be a secret.
base::Result<size_t> DecodeBase64(std::string_view text, std::vector<unsigned char>& out) {
  if (auto bad = std::ranges::find_if_not(text, IsBase64TextByte); bad != text.end()) {
    return base::Fail(IllegalBase64(static_cast<size_t>(bad - text.begin())));
  }
  size_t size = 0;
  const char* end = nullptr;
  int rc = sodium_base642bin(out.data(), out.size(), text.data(), text.size(), "\r\n", &size, &end,
                             sodium_base64_VARIANT_ORIGINAL);
  size_t stopped = static_cast<size_t>(end - text.data());
  if (rc != 0 || stopped != text.size()) return base::Fail(IllegalBase64(stopped));
  return size;
}

base::Result<std::string> PublicFromScalar(const unsigned char* scalar) {
  KeyBytes publicKey{};
  // libsodium clamps the scalar itself, as X25519 requires.
  if (crypto_scalarmult_curve25519_base(publicKey.data(), scalar) != 0) {
    return base::Fail("X25519 gave an all-zero public key");
  }
  return EncodeBase64(publicKey.data(), publicKey.size());
}

}  // namespace

base::Result<KeyPair> Generate() {
  if (auto ready = InitSodium(); !ready) return base::Fail(ready.error());
  KeyBytes privateKey{};
  Wiper wipe(privateKey.data(), privateKey.size());
  // getrandom reports a failing source instead of ending the process, as
  // libsodium's own generator would.
  size_t filled = 0;
  while (filled < privateKey.size()) {
    ssize_t n = ::getrandom(privateKey.data() + filled, privateKey.size() - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::Fail(base::Error::System("getrandom", "", errno));
    }
    filled += static_cast<size_t>(n);
  }
  privateKey[0] &= 248;
  privateKey[31] = (privateKey[31] & 127) | 64;

  auto publicKey = PublicFromScalar(privateKey.data());
  if (!publicKey) return base::Fail(publicKey.error());
  return KeyPair{EncodeBase64(privateKey.data(), privateKey.size()), std::move(*publicKey)};
}

base::Result<std::string> PublicKey(std::string_view privateKey) {
  if (auto ready = InitSodium(); !ready) return base::Fail(ready.error());
  // Large enough for anything the text can decode to, so that a long key
  // reports its length rather than a decoder overflow.
  std::vector<unsigned char> decoded(privateKey.size() / 4 * 3 + 3);
  Wiper wipe(decoded.data(), decoded.size());
  auto size = DecodeBase64(privateKey, decoded);
  if (!size) return base::Fail(size.error());
  if (*size != kKeySize) {
    return base::Fail("private key must decode to " + std::to_string(kKeySize) + " bytes");
  }
  return PublicFromScalar(decoded.data());
}

}  // namespace keys
