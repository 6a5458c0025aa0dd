// The request bodies the customer API accepts, decoded and checked. Every
// body is untrusted: types, presence and sizes are all verified here, and
// any failure becomes a 400 answer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "store.h"

namespace devservice {

// Bodies larger than this are refused before they are read whole.
inline constexpr size_t kMaxBodyBytes = 16 * 1024;

struct SignInRequest {
  std::string email;
  std::string password;
  std::string deviceName;
  std::string platform;
};

struct ProfileRequest {
  int64_t nodeID = 0;
  std::string protocol;
};

Reply<SignInRequest> ParseSignIn(std::string_view body);
Reply<NewDevice> ParseNewDevice(std::string_view body);
Reply<ProfileRequest> ParseProfileRequest(std::string_view body);

// Strict padded standard base64 of exactly 32 bytes, the form of an X25519
// key in tunnel configurations.
bool IsKeyText(std::string_view text);

}  // namespace devservice
