// This machine's X25519 tunnel key pair, as base64 texts of 32 bytes.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace keys {

struct KeyPair {
  std::string PrivateKey;  // clamped scalar, standard base64 with padding
  std::string PublicKey;
};

// Draws a new clamped private key from the system's secure random source.
base::Result<KeyPair> Generate();

// Derives the public key of a base64 private key. Line breaks in the text
// are skipped; anything else outside strict padded base64 fails, and so
// does a key that is not 32 bytes long.
base::Result<std::string> PublicKey(std::string_view privateKey);

}  // namespace keys
