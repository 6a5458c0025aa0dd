/*
 * Decodes and checks the JSON bodies of the sign-in, device and profile requests. DecodeBody reads
 * a body into a struct of optional members using the field tables below. Each Parse function then
 * checks presence, size and content member by member and copies the results into the request
 * types. Any failure becomes a 400 ApiError, and IsKeyText checks key text with libsodium.
 */
#include "requests.h"

#include <sodium.h>

#include "jsonutil/decode.h"

namespace devservice {

namespace {

// Members stay optional while decoding so that a missing member and one
// that is present but empty can be told apart in the messages.
struct SignInBody {
  std::optional<std::string> email, password, deviceName, platform;
};
struct DeviceBody {
  std::optional<std::string> name, platform, publicKey;
};
struct ProfileBody {
  std::optional<int64_t> nodeID;
  std::optional<std::string> protocol;
};

// Every parse failure in this file is answered with status 400.
ApiError BadRequest(std::string message) { return ApiError{400, std::move(message)}; }

template <typename T>
Reply<T> DecodeBody(std::string_view body) {
  // The decoder matches JSON members to struct members through the jsonutil::Fields tables
  // specialised below. Its error message is kept, after a fixed prefix.
  auto decoded = jsonutil::Decode<T>(body);
  if (!decoded) return std::unexpected(BadRequest("invalid JSON body: " + decoded.error().message()));
  return *decoded;
}

// A required text field: present, not empty, not longer than `max` bytes and
// free of control characters, which have no place in names or addresses.
Reply<std::string> Required(const std::optional<std::string>& value, std::string_view name, size_t max) {
  const std::string field(name);
  if (!value || value->empty()) return std::unexpected(BadRequest(field + " is required"));
  if (value->size() > max) return std::unexpected(BadRequest(field + " is too long"));
  // The check works on bytes, so bytes of 0x80 and above, as in UTF-8 text, pass. Tabs and
  // newlines are refused like every other byte below 0x20.
  for (unsigned char c : *value) {
    if (c < 0x20 || c == 0x7F) return std::unexpected(BadRequest(field + " contains control characters"));
  }
  return *value;
}

}  // namespace

}  // namespace devservice

// Maps each JSON member name to the struct member it fills; the decoder needs one such table for
// each body type.
template <>
struct jsonutil::Fields<devservice::SignInBody> {
  static const FieldTable<devservice::SignInBody>& Table() {
    using T = devservice::SignInBody;
    static const FieldTable<T> table = {Field("email", &T::email), Field("password", &T::password),
                                        Field("device_name", &T::deviceName), Field("platform", &T::platform)};
    return table;
  }
};

template <>
struct jsonutil::Fields<devservice::DeviceBody> {
  static const FieldTable<devservice::DeviceBody>& Table() {
    using T = devservice::DeviceBody;
    static const FieldTable<T> table = {Field("name", &T::name), Field("platform", &T::platform),
                                        Field("public_key", &T::publicKey)};
    return table;
  }
};

template <>
struct jsonutil::Fields<devservice::ProfileBody> {
  static const FieldTable<devservice::ProfileBody>& Table() {
    using T = devservice::ProfileBody;
    static const FieldTable<T> table = {Field("node_id", &T::nodeID), Field("protocol", &T::protocol)};
    return table;
  }
};

namespace devservice {

Reply<SignInRequest> ParseSignIn(std::string_view body) {
  auto decoded = DecodeBody<SignInBody>(body);
  if (!decoded) return std::unexpected(decoded.error());
  // A missing or empty email or password gets one shared message, and this is checked before any
  // size limit.
  if (!decoded->email || decoded->email->empty() || !decoded->password || decoded->password->empty()) {
    return std::unexpected(BadRequest("email and password are required"));
  }
  SignInRequest request;
  // The password may hold any character; only its size is bounded.
  if (decoded->password->size() > 1024) return std::unexpected(BadRequest("password is too long"));
  request.password = *decoded->password;
  // The email gets the full Required check: at most 254 bytes and no control characters. An empty
  // email was already refused above.
  auto email = Required(decoded->email, "email", 254);
  if (!email) return std::unexpected(email.error());
  request.email = *email;
  // Device name and platform only inform; they may be left out.
  if (decoded->deviceName) {
    // A member that is present but empty is still refused, so leaving device_name out and sending
    // "" are treated differently.
    auto deviceName = Required(decoded->deviceName, "device_name", 128);
    if (!deviceName) return std::unexpected(deviceName.error());
    request.deviceName = *deviceName;
  }
  if (decoded->platform) {
    auto platform = Required(decoded->platform, "platform", 32);
    if (!platform) return std::unexpected(platform.error());
    request.platform = *platform;
  }
  return request;
}

Reply<NewDevice> ParseNewDevice(std::string_view body) {
  auto decoded = DecodeBody<DeviceBody>(body);
  if (!decoded) return std::unexpected(decoded.error());
  auto name = Required(decoded->name, "name", 128);
  if (!name) return std::unexpected(name.error());
  auto platform = Required(decoded->platform, "platform", 32);
  if (!platform) return std::unexpected(platform.error());
  // The 64-byte bound refuses oversized text before base64 decoding; a valid key is 44 characters
  // long.
  auto publicKey = Required(decoded->publicKey, "public_key", 64);
  if (!publicKey) return std::unexpected(publicKey.error());
  if (!IsKeyText(*publicKey)) {
    return std::unexpected(BadRequest("public_key must be the base64 text of a 32-byte key"));
  }
  return NewDevice{*name, *platform, *publicKey};
}

Reply<ProfileRequest> ParseProfileRequest(std::string_view body) {
  auto decoded = DecodeBody<ProfileBody>(body);
  if (!decoded) return std::unexpected(decoded.error());
  if (!decoded->nodeID) return std::unexpected(BadRequest("node_id is required"));
  // A missing protocol compares unequal to the text, so it gets this message rather than a
  // "required" one.
  if (decoded->protocol != "amneziawg") return std::unexpected(BadRequest("protocol must be \"amneziawg\""));
  // Any int64 node id passes here, negative ones included.
  return ProfileRequest{*decoded->nodeID, *decoded->protocol};
}

bool IsKeyText(std::string_view text) {
  unsigned char key[crypto_scalarmult_BYTES];
  size_t length = 0;
  const char* end = nullptr;
  // sodium_base64_ENCODED_LEN counts the ending NUL, so the length test asks for 44 characters,
  // the padded base64 of 32 bytes. No ignore set is passed, so spaces fail. end must reach the
  // last character, so nothing may follow the key. A 45-character input or "AAAA" is refused by
  // length alone.
  return text.size() == sodium_base64_ENCODED_LEN(sizeof key, sodium_base64_VARIANT_ORIGINAL) - 1 &&
         sodium_base642bin(key, sizeof key, text.data(), text.size(), nullptr, &length, &end,
                           sodium_base64_VARIANT_ORIGINAL) == 0 &&
         length == sizeof key && end == text.data() + text.size();
}

}  // namespace devservice
