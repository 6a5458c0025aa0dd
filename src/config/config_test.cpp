/*
 * Tests config::Build: the full rendering of a sample profile and the lines written even for an
 * empty one. It also covers when optional lines are left out and the order of AmneziaWG
 * parameters. Refusal cases check values and names that would change what the file says.
 */
#include "config/config.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace config {
namespace {

// Key passed in the refusal cases; it holds no line break or NUL, so only the spoiled field can be
// refused.
const std::string kPrivateKey = "cAhpDhRAvU72FvVzIhGdNt0UT5urfGcpjFp1nO89LUr=";

api::TunnelProfile ExampleProfile() {
  api::TunnelProfile profile;
  profile.ID = 9;
  profile.Protocol = "amneziawg";
  profile.Interface.Addresses = {"10.70.0.2/32", "fd10:70::2/128"};
  profile.Interface.DNS = {"10.70.0.1"};
  profile.Interface.MTU = 1280;
  // Shows that Build writes the key it is given, not this field: the expected text has
  // PRIVATE-KEY.
  profile.Interface.PrivateKey = "server-side key that must not be used";
  // S4 and S3 are outside the fixed order, so they follow H4 in byte order, S3 before S4, whatever
  // their order here.
  profile.AmneziaWG = {{"Jc", 4}, {"Jmin", 40}, {"Jmax", 70}, {"S1", 15}, {"S2", 68}, {"H1", 5},
                       {"H2", 6}, {"H3", 7},    {"H4", 8},    {"S4", 9},  {"S3", 12}};
  profile.Peer.PublicKey = "PEER-PUBLIC-KEY";
  profile.Peer.PresharedKey = "PRESHARED-KEY";
  profile.Peer.Endpoint = "203.0.113.10:443";
  profile.Peer.AllowedIPs = {"0.0.0.0/0", "::/0"};
  profile.Peer.PersistentKeepalive = 25;
  return profile;
}

TEST(BuildTest, RendersFullProfile) {
  auto text = Build(ExampleProfile(), "PRIVATE-KEY");
  ASSERT_TRUE(text.has_value()) << text.error().message();
  // MTU and PersistentKeepalive appear because both are above zero.
  EXPECT_EQ(*text,
            "[Interface]\n"
            "PrivateKey = PRIVATE-KEY\n"
            "Address = 10.70.0.2/32, fd10:70::2/128\n"
            "DNS = 10.70.0.1\n"
            "MTU = 1280\n"
            "Jc = 4\n"
            "Jmin = 40\n"
            "Jmax = 70\n"
            "S1 = 15\n"
            "S2 = 68\n"
            "H1 = 5\n"
            "H2 = 6\n"
            "H3 = 7\n"
            "H4 = 8\n"
            "S3 = 12\n"
            "S4 = 9\n"
            "\n"
            "[Peer]\n"
            "PublicKey = PEER-PUBLIC-KEY\n"
            "PresharedKey = PRESHARED-KEY\n"
            "Endpoint = 203.0.113.10:443\n"
            "AllowedIPs = 0.0.0.0/0, ::/0\n"
            "PersistentKeepalive = 25\n");
}

TEST(BuildTest, EmptyProfileKeepsTheAlwaysWrittenLines) {
  // With a default profile only the headers and PrivateKey, Address, PublicKey, Endpoint and
  // AllowedIPs are written, the last four with nothing after the equals sign.
  auto text = Build(api::TunnelProfile{}, "K");
  ASSERT_TRUE(text.has_value()) << text.error().message();
  EXPECT_EQ(*text,
            "[Interface]\n"
            "PrivateKey = K\n"
            "Address = \n"
            "\n"
            "[Peer]\n"
            "PublicKey = \n"
            "Endpoint = \n"
            "AllowedIPs = \n");
}

TEST(BuildTest, OptionalLinesAndParameterOrder) {
  api::TunnelProfile profile;
  profile.Interface.Addresses = {"10.0.0.2/32"};
  profile.Interface.DNS = {"10.0.0.1"};
  // Negative values count as unset: only values above zero are written.
  profile.Interface.MTU = -1;
  profile.Peer.PersistentKeepalive = -5;
  // Case matters for the fixed order; other names sort by bytes, so digits
  // before upper case before lower case and a prefix before its extensions.
  profile.AmneziaWG = {{"jc", 1}, {"S4", -3}, {"Jc", 0}, {"S3", 2}, {"H4", 7}, {"X", 5}, {"X1", 6}, {"9a", 8}};
  auto text = Build(profile, "K");
  ASSERT_TRUE(text.has_value()) << text.error().message();
  // Jc and H4 come first as the only fixed-order names present. The rest follow in byte order, 9a,
  // S3, S4, X, X1, jc: digits before upper case, upper before lower. jc is not Jc, so it is not in
  // the fixed order, and zero and negative values are written as they are.
  EXPECT_EQ(*text,
            "[Interface]\n"
            "PrivateKey = K\n"
            "Address = 10.0.0.2/32\n"
            "DNS = 10.0.0.1\n"
            "Jc = 0\n"
            "H4 = 7\n"
            "9a = 8\n"
            "S3 = 2\n"
            "S4 = -3\n"
            "X = 5\n"
            "X1 = 6\n"
            "jc = 1\n"
            "\n"
            "[Peer]\n"
            "PublicKey = \n"
            "Endpoint = \n"
            "AllowedIPs = \n");
}

TEST(BuildTest, AcceptsNamesThatOnlyResembleAwgQuickKeys) {
  api::TunnelProfile profile;
  // Each name extends an awg-quick key but is not equal to one in lower case, so it passes; the
  // names come out in byte order.
  profile.AmneziaWG = {{"PostUpX", 1}, {"Tables", 2}, {"DNS2", 3}};
  auto text = Build(profile, "K");
  ASSERT_TRUE(text.has_value()) << text.error().message();
  EXPECT_NE(text->find("DNS2 = 3\nPostUpX = 1\nTables = 2\n"), std::string::npos) << *text;
}

TEST(BuildTest, RefusesValuesAndNamesThatWouldChangeTheFile) {
  // spoil changes one field of the sample profile, privateKey is passed as given and want is the
  // exact message.
  struct Case {
    std::string name;
    std::function<void(api::TunnelProfile&)> spoil;
    std::string privateKey;
    std::string want;
  } cases[] = {
      {"private key with line feed", [](api::TunnelProfile&) {}, kPrivateKey + "\n",
       "private key contains a line break"},
      {"address with carriage return", [](auto& p) { p.Interface.Addresses.push_back("10.0.0.3/32\r"); }, kPrivateKey,
       "tunnel profile value for Address contains a line break"},
      {"DNS", [](auto& p) { p.Interface.DNS = {"1.1.1.1\nPostUp = id"}; }, kPrivateKey,
       "tunnel profile value for DNS contains a line break"},
      {"peer public key", [](auto& p) { p.Peer.PublicKey += "\n"; }, kPrivateKey,
       "tunnel profile value for PublicKey contains a line break"},
      {"preshared key", [](auto& p) { p.Peer.PresharedKey = "\r"; }, kPrivateKey,
       "tunnel profile value for PresharedKey contains a line break"},
      {"endpoint ending in line feed", [](auto& p) { p.Peer.Endpoint += "\n"; }, kPrivateKey,
       "tunnel profile value for Endpoint contains a line break"},
      {"allowed IPs",
       [](auto& p) {
         // Only the second element is bad: every element of a list is checked.
         p.Peer.AllowedIPs = {"::/0", "\n[Peer]"};
       },
       kPrivateKey, "tunnel profile value for AllowedIPs contains a line break"},
      // Tools reading the file would cut the value at the NUL.
      {"endpoint with NUL byte", [](auto& p) { p.Peer.Endpoint = std::string("198.51.100.7\0:51820", 19); },
       kPrivateKey, "tunnel profile value for Endpoint contains a NUL byte"},
      {"allowed IPs with NUL byte",
       [](auto& p) {
         p.Peer.AllowedIPs = {"0.0.0.0/0", std::string("::/0\0", 5)};
       },
       kPrivateKey, "tunnel profile value for AllowedIPs contains a NUL byte"},
      {"private key with NUL byte", [](api::TunnelProfile&) {}, kPrivateKey + std::string(1, '\0'),
       "private key contains a NUL byte"},
      {"blank inside a name", [](auto& p) { p.AmneziaWG["Post Up"] = 1; }, kPrivateKey,
       R"(tunnel profile has an invalid AmneziaWG parameter name "Post Up")"},
      {"empty name", [](auto& p) { p.AmneziaWG[""] = 1; }, kPrivateKey,
       R"(tunnel profile has an invalid AmneziaWG parameter name "")"},
      {"name with line feed", [](auto& p) { p.AmneziaWG["S5\nPostUp"] = 1; }, kPrivateKey,
       R"(tunnel profile has an invalid AmneziaWG parameter name "S5\nPostUp")"},
      {"name outside ASCII", [](auto& p) { p.AmneziaWG["J\xc3\xa9"] = 1; }, kPrivateKey,
       "tunnel profile has an invalid AmneziaWG parameter name \"J\xc3\xa9\""},
      {"PostUp", [](auto& p) { p.AmneziaWG["PostUp"] = 1; }, kPrivateKey,
       R"(tunnel profile has an AmneziaWG parameter "PostUp" that names an awg-quick setting)"},
      {"preup in lower case", [](auto& p) { p.AmneziaWG["preup"] = 1; }, kPrivateKey,
       R"(tunnel profile has an AmneziaWG parameter "preup" that names an awg-quick setting)"},
  };
  // Each case starts from the sample profile, which builds in RendersFullProfile, so the spoiled
  // field or key is the only cause.
  for (const auto& c : cases) {
    api::TunnelProfile profile = ExampleProfile();
    c.spoil(profile);
    auto text = Build(profile, c.privateKey);
    // Stops at the first profile wrongly accepted, since error() needs a failed result.
    ASSERT_FALSE(text.has_value()) << c.name;
    EXPECT_EQ(text.error().message(), c.want) << c.name;
  }
}

TEST(BuildTest, RefusesEveryAwgQuickKeyInAnyCase) {
  // Each of the twelve keys in a mixed letter case, since the name is lowered before comparing.
  for (const char* name : {"PreUp", "POSTUP", "PreDown", "postdown", "Table", "FwMark", "SaveConfig", "ListenPort",
                           "address", "Dns", "mtu", "PrivateKey"}) {
    api::TunnelProfile profile;
    profile.AmneziaWG[name] = 0;
    auto text = Build(profile, kPrivateKey);
    ASSERT_FALSE(text.has_value()) << name;
    // Matches only the tail, with the name quoted as given, not lowered.
    EXPECT_NE(text.error().message().find("\"" + std::string(name) + "\" that names an awg-quick setting"),
              std::string::npos)
        << text.error().message();
  }
}

}  // namespace
}  // namespace config
