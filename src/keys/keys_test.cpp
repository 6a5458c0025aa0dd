/*
 * Checks three behaviours. PublicKey must give the same result for private keys that differ only
 * in bits clamping overwrites or in skipped line breaks. It must refuse malformed base64 with the
 * exact error offset. Generate must return distinct, clamped pairs whose public key PublicKey
 * reproduces. Decode is a separate libsodium decoding used to inspect raw bytes.
 */
#include "keys/keys.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <string>
#include <vector>

namespace keys {
namespace {

// RFC 7748, section 6.1.
const std::string kAlicePrivate = "dwdtCnMYpX08FsFyUbJmRd9ML4frwJkqsXf7pR25LCo=";
const std::string kAlicePublic = "hSDwCYkwp1R0i33ctD73Wg2/Og0mOBr066SpjqqbTmo=";
const std::string kBobPrivate = "XasIfmJKikt54X+Lg4AO5m87sSkmGLb9HC+LJ/+I4Os=";
const std::string kBobPublic = "3p7bfXt9wbTTW2HC7OQ1Nz+DQ8hbeGdNrfx+FG+IK08=";

// No ignore set and no end pointer are passed, so any stray character fails the expectation. 64
// bytes of room exceeds what any 44-character key decodes to.
std::vector<unsigned char> Decode(const std::string& text) {
  std::vector<unsigned char> out(64);
  size_t size = 0;
  EXPECT_EQ(sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &size, nullptr,
                              sodium_base64_VARIANT_ORIGINAL),
            0)
      << text;
  out.resize(size);
  return out;
}

// Each variant must map to the same public key: its changed bits fall where clamping overwrites
// them, or it only adds CR and LF.
TEST(KeysTest, PublicKeyOfEquivalentPrivateKeys) {
  struct Case {
    std::string name;
    std::string privateKey;
    std::string want;
  } cases[] = {
      {"Alice", kAlicePrivate, kAlicePublic},
      {"Bob", kBobPrivate, kBobPublic},
      {"Alice clamped", "cAdtCnMYpX08FsFyUbJmRd9ML4frwJkqsXf7pR25LGo=", kAlicePublic},
      {"Alice with the highest bit set", "dwdtCnMYpX08FsFyUbJmRd9ML4frwJkqsXf7pR25LKo=", kAlicePublic},
      {"trailing line feed", kAlicePrivate + "\n", kAlicePublic},
      {"line breaks inside and around the padding", "dwdtCnMYpX08FsFy\r\nUbJmRd9ML4frwJkqsXf7pR25LCo\n=\r\n",
       kAlicePublic},
  };
  // ASSERT returns from the test, so a failing case stops the remaining cases.
  for (const auto& c : cases) {
    auto got = PublicKey(c.privateKey);
    ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.name;
  }
}

// Texts that decode to the wrong length report the length rule. Everything else reports the
// zero-based offset of the first rejected byte, whether the screening or libsodium rejects it.
TEST(KeysTest, PublicKeyRefusesBadText) {
  const std::string wrongLength = "private key must decode to 32 bytes";
  struct Case {
    std::string name;
    std::string privateKey;
    std::string want;
  } cases[] = {
      {"empty", "", wrongLength},
      {"only a line feed", "\n", wrongLength},
      {"31 bytes", "dwdtCnMYpX08FsFyUbJmRd9ML4frwJkqsXf7pR25LA==", wrongLength},
      {"33 bytes", "dwdtCnMYpX08FsFyUbJmRd9ML4frwJkqsXf7pR25LCp4", wrongLength},
      {"64 bytes", kAlicePrivate.substr(0, 40) + kAlicePrivate.substr(0, 40) + "AAAAAAA=", wrongLength},
      {"missing padding", kAlicePrivate.substr(0, 43), "illegal base64 data at input byte 43"},
      {"URL-safe minus", "XasIfmJKikt54X-Lg4AO5m87sSkmGLb9HC+LJ/+I4Os=", "illegal base64 data at input byte 14"},
      {"URL-safe underscore", "XasIfmJKikt54X+Lg4AO5m87sSkmGLb9HC+LJ_+I4Os=", "illegal base64 data at input byte 37"},
      {"text after the padding", kAlicePrivate + "A", "illegal base64 data at input byte 44"},
      {"extra padding", kAlicePrivate + "=", "illegal base64 data at input byte 44"},
      {"padding in the middle", "AAAA=AAA", "illegal base64 data at input byte 4"},
      {"leading blank", " " + kAlicePrivate, "illegal base64 data at input byte 0"},
      {"trailing tab", kAlicePrivate + "\t", "illegal base64 data at input byte 44"},
      {"NUL byte", kAlicePrivate.substr(0, 20) + std::string(1, '\0') + kAlicePrivate.substr(20),
       "illegal base64 data at input byte 20"},
      {"byte outside ASCII", kAlicePrivate.substr(0, 43) + "\xff", "illegal base64 data at input byte 43"},
      // A decoder that maps bytes as signed chars reads 0x80 as "/".
      {"0x80 in place of a slash",
       "XasIfmJKikt54X+Lg4AO5m87sSkmGLb9HC+LJ\x80+I4Os=", "illegal base64 data at input byte 37"},
      // The last character carries bits beyond the 32 bytes.
      {"non-canonical last character",
       "dwdtCnMYpX08FsFyUbJmRd9ML4frwJkqsXf7pR25LCr=", "illegal base64 data at input byte 43"},
  };
  for (const auto& c : cases) {
    auto got = PublicKey(c.privateKey);
    ASSERT_FALSE(got.has_value()) << c.name;
    EXPECT_EQ(got.error().message(), c.want) << c.name;
  }
}

TEST(KeysTest, GenerateGivesClampedPairThatRoundTrips) {
  auto first = Generate();
  auto second = Generate();
  ASSERT_TRUE(first.has_value()) << first.error().message();
  ASSERT_TRUE(second.has_value()) << second.error().message();
  // Two draws must differ, which checks the random source rather than the encoding.
  EXPECT_NE(first->PrivateKey, second->PrivateKey);

  // 44 characters ending in a single '=' is the padded encoding of exactly 32 bytes: 30 bytes give
  // 40 characters, and the 2 left over take 3 characters plus one '='.
  for (const std::string* text : {&first->PrivateKey, &first->PublicKey}) {
    ASSERT_EQ(text->size(), 44u) << *text;
    EXPECT_EQ(text->back(), '=');
    EXPECT_NE((*text)[42], '=');
    EXPECT_EQ(Decode(*text).size(), 32u);
  }
  auto scalar = Decode(first->PrivateKey);
  ASSERT_EQ(scalar.size(), 32u);
  // Clamping clears the low 3 bits of byte 0, making it a multiple of 8. It also leaves byte 31
  // with bit 7 clear and bit 6 set, so it lies within 64 to 127.
  EXPECT_EQ(scalar[0] % 8, 0);
  EXPECT_GE(scalar[31], 64);
  EXPECT_LE(scalar[31], 127);

  // Deriving from the stored private key must reproduce the public key Generate encoded.
  auto derived = PublicKey(first->PrivateKey);
  ASSERT_TRUE(derived.has_value()) << derived.error().message();
  EXPECT_EQ(*derived, first->PublicKey);
}

}  // namespace
}  // namespace keys
