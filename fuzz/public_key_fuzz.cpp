// keys::PublicKey on arbitrary text: it succeeds exactly on strict padded
// base64 of 32 bytes (line breaks skipped), gives a key in the same form,
// and gives the same key for every text of the same scalar. Inputs of at
// least 32 bytes are also used as a raw scalar, so the success path is tried
// on every run rather than only when the fuzzer happens on valid base64.
#include <optional>
#include <string>
#include <vector>

#include "base/strings.h"
#include "fuzz_check.h"
#include "keys/keys.h"

namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const std::string kWrongLength = "private key must decode to 32 bytes";
const std::string kIllegal = "illegal base64 data at input byte ";

std::string Encode(const std::vector<unsigned char>& bytes) {
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    uint32_t group = static_cast<uint32_t>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) group |= static_cast<uint32_t>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) group |= bytes[i + 2];
    out += kAlphabet[group >> 18 & 63];
    out += kAlphabet[group >> 12 & 63];
    out += i + 1 < bytes.size() ? kAlphabet[group >> 6 & 63] : '=';
    out += i + 2 < bytes.size() ? kAlphabet[group & 63] : '=';
  }
  return out;
}

// Strict padded standard base64: groups of four, padding only at the end,
// and no bits set beyond the last byte. Nullopt when the text is not that.
std::optional<std::vector<unsigned char>> DecodeStrict(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  std::vector<unsigned char> out;
  uint32_t bits = 0;
  int count = 0;
  for (size_t i = 0; i < text.size() - padding; ++i) {
    const size_t v = kAlphabet.find(text[i]);
    if (v == std::string_view::npos) return std::nullopt;
    bits = bits << 6 | static_cast<uint32_t>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<unsigned char>(bits >> count));
      bits &= (1u << count) - 1;
    }
  }
  if (bits != 0) return std::nullopt;  // bits beyond the last byte
  return out;
}

bool IsCanonicalKeyText(std::string_view text) {
  auto bytes = DecodeStrict(text);
  return text.size() == 44 && bytes && bytes->size() == 32;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input = fuzzcheck::AsText(data, size);
  std::string stripped;
  for (char c : input) {
    if (c != '\r' && c != '\n') stripped += c;
  }

  auto got = keys::PublicKey(input);
  const auto decoded = DecodeStrict(stripped);
  if (got) {
    FUZZ_CHECK_MSG(IsCanonicalKeyText(stripped), input);
    FUZZ_CHECK_MSG(IsCanonicalKeyText(*got), *got);
    FUZZ_CHECK(keys::PublicKey(input).value_or("") == *got);
    FUZZ_CHECK(keys::PublicKey(stripped).value_or("") == *got);
    // X25519 clamps the scalar, so the clamped form names the same key.
    std::vector<unsigned char> clamped = *decoded;
    clamped[0] &= 248;
    clamped[31] = (clamped[31] & 127) | 64;
    FUZZ_CHECK(keys::PublicKey(Encode(clamped)).value_or("") == *got);
  } else {
    const std::string& message = got.error().message();
    if (decoded) {
      FUZZ_CHECK_MSG(decoded->size() != 32, input);
      FUZZ_CHECK_MSG(message == kWrongLength, message);
    } else {
      // Only a position: the text may be a secret and never shows.
      FUZZ_CHECK_MSG(message.starts_with(kIllegal), message);
      const auto offset = base::ParseInt64(std::string_view(message).substr(kIllegal.size()));
      FUZZ_CHECK_MSG(offset && *offset >= 0 && static_cast<size_t>(*offset) <= input.size(), message);
    }
  }

  if (size >= 32) {
    const std::vector<unsigned char> scalar(data, data + 32);
    const std::string text = Encode(scalar);
    auto key = keys::PublicKey(text);
    FUZZ_CHECK_MSG(key.has_value(), text);
    FUZZ_CHECK_MSG(IsCanonicalKeyText(*key), *key);
    // A line feed after the key, as an editor leaves it, changes nothing.
    FUZZ_CHECK(keys::PublicKey(text + "\n").value_or("") == *key);
    // Setting a bit beyond the 32 bytes makes the text non-canonical.
    std::string loose = text;
    loose[42] = kAlphabet[kAlphabet.find(loose[42]) | 1];
    FUZZ_CHECK_MSG(!keys::PublicKey(loose), loose);
  }
  return 0;
}
