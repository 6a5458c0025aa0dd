// config::Build on tunnel profiles decoded from fuzz bytes, as connect gets
// them from the service. The private key is the profile's own
// "interface.private_key" when it has one, so that it is fuzzed too. A
// profile is refused exactly when a value would break the file's lines or a
// parameter name is not a plain one; otherwise the text has exactly the
// lines the profile asks for, in the fixed order, and nothing else.
#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "api/models.h"
#include "api/records_json.h"
#include "base/strings.h"
#include "config/config.h"
#include "fuzz_check.h"
#include "jsonutil/decode.h"
#include "records_dump.h"

namespace {

constexpr std::string_view kKey = "cAdtCnMYpX08FsFyUbJmRd9ML4frwJkqsXf7pR25LGo=";
constexpr std::array<std::string_view, 9> kFirst = {"Jc", "Jmin", "Jmax", "S1", "S2", "H1", "H2", "H3", "H4"};
// Settings that awg-quick acts on itself, in lower case; a parameter may not
// take their name in any letter case.
constexpr std::array<std::string_view, 12> kAWGQuick = {"preup",   "postup", "predown",    "postdown",
                                                        "table",   "fwmark", "saveconfig", "listenport",
                                                        "address", "dns",    "mtu",        "privatekey"};

// A line break ends the line early; a NUL ends it early for any reader that
// works on C strings.
bool BreaksLine(std::string_view value) { return value.find_first_of(std::string_view("\r\n\0", 3)) != value.npos; }

bool AnyBreaksLine(const std::vector<std::string>& values) { return std::ranges::any_of(values, BreaksLine); }

bool PlainName(const std::string& name) {
  if (name.empty()) return false;
  for (char c : name) {
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  }
  std::string lower;
  for (char c : name) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return std::ranges::find(kAWGQuick, lower) == kAWGQuick.end();
}

bool ShouldRefuse(const api::TunnelProfile& p, std::string_view key) {
  if (BreaksLine(key) || AnyBreaksLine(p.Interface.Addresses) || AnyBreaksLine(p.Interface.DNS)) return true;
  if (BreaksLine(p.Peer.PublicKey) || BreaksLine(p.Peer.PresharedKey) || BreaksLine(p.Peer.Endpoint)) return true;
  if (AnyBreaksLine(p.Peer.AllowedIPs)) return true;
  return !std::ranges::all_of(p.AmneziaWG, [](const auto& entry) { return PlainName(entry.first); });
}

// The text as the rules lay it out, line by line.
std::vector<std::string> ExpectedLines(const api::TunnelProfile& p, std::string_view key) {
  std::vector<std::string> lines = {"[Interface]", "PrivateKey = " + std::string(key),
                                    "Address = " + base::Join(p.Interface.Addresses, ", ")};
  if (!p.Interface.DNS.empty()) lines.push_back("DNS = " + base::Join(p.Interface.DNS, ", "));
  if (p.Interface.MTU > 0) lines.push_back("MTU = " + std::to_string(p.Interface.MTU));
  for (std::string_view name : kFirst) {
    if (auto it = p.AmneziaWG.find(std::string(name)); it != p.AmneziaWG.end()) {
      lines.push_back(it->first + " = " + std::to_string(it->second));
    }
  }
  std::vector<std::string> rest;
  for (const auto& [name, value] : p.AmneziaWG) {
    if (std::ranges::find(kFirst, name) == kFirst.end()) rest.push_back(name);
  }
  std::ranges::sort(rest);  // byte order
  for (const auto& name : rest) lines.push_back(name + " = " + std::to_string(p.AmneziaWG.at(name)));
  lines.push_back("");
  lines.push_back("[Peer]");
  lines.push_back("PublicKey = " + p.Peer.PublicKey);
  if (!p.Peer.PresharedKey.empty()) lines.push_back("PresharedKey = " + p.Peer.PresharedKey);
  lines.push_back("Endpoint = " + p.Peer.Endpoint);
  lines.push_back("AllowedIPs = " + base::Join(p.Peer.AllowedIPs, ", "));
  if (p.Peer.PersistentKeepalive > 0) {
    lines.push_back("PersistentKeepalive = " + std::to_string(p.Peer.PersistentKeepalive));
  }
  return lines;
}

// What awg-quick and awg will read: two sections, one empty line between
// them, and otherwise only "Key = value" lines with a key that belongs in
// the section, each key once.
void CheckShape(const std::string& text, const api::TunnelProfile& p) {
  FUZZ_CHECK_MSG(!text.empty() && text.back() == '\n', text);
  FUZZ_CHECK_MSG(text.find('\r') == std::string::npos, text);
  FUZZ_CHECK_MSG(text.find('\0') == std::string::npos, text);

  std::vector<std::string> lines;
  for (size_t start = 0; start < text.size();) {
    const size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  FUZZ_CHECK_MSG(lines.front() == "[Interface]", text);
  const auto peer = std::ranges::find(lines, "[Peer]");
  FUZZ_CHECK_MSG(peer != lines.end() && peer[-1].empty(), text);

  const std::vector<std::string> interfaceKeys = {"PrivateKey", "Address", "DNS", "MTU"};
  const std::vector<std::string> peerKeys = {"PublicKey", "PresharedKey", "Endpoint", "AllowedIPs",
                                             "PersistentKeepalive"};
  std::vector<std::string> seen;
  bool inPeer = false;
  for (size_t i = 1; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (line == "[Peer]") {
      FUZZ_CHECK_MSG(!inPeer, text);
      inPeer = true;
      seen.clear();
      continue;
    }
    if (line.empty()) {
      FUZZ_CHECK_MSG(i + 1 < lines.size() && lines[i + 1] == "[Peer]", text);
      continue;
    }
    const size_t eq = line.find(" = ");
    FUZZ_CHECK_MSG(eq != std::string::npos, line);
    const std::string key = line.substr(0, eq);
    FUZZ_CHECK_MSG(std::ranges::find(seen, key) == seen.end(), line);
    seen.push_back(key);
    if (inPeer) {
      FUZZ_CHECK_MSG(std::ranges::find(peerKeys, key) != peerKeys.end(), line);
    } else {
      const bool known = std::ranges::find(interfaceKeys, key) != interfaceKeys.end();
      FUZZ_CHECK_MSG(known || (p.AmneziaWG.contains(key) && PlainName(key)), line);
    }
  }
  FUZZ_CHECK_MSG(inPeer, text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto profile = jsonutil::Decode<api::TunnelProfile>(fuzzcheck::AsText(data, size));
  if (!profile) return 0;
  const std::string key = profile->Interface.PrivateKey.value_or(std::string(kKey));
  const std::string before = fuzzdump::Dump(*profile);

  auto text = config::Build(*profile, key);
  FUZZ_CHECK_MSG(fuzzdump::Dump(*profile) == before, before);
  FUZZ_CHECK_MSG(text.has_value() != ShouldRefuse(*profile, key), before);

  if (!text) {
    FUZZ_CHECK(!text.error().message().empty());
  } else {
    CheckShape(*text, *profile);
    std::string expected;
    for (const auto& line : ExpectedLines(*profile, key)) expected += line + "\n";
    FUZZ_CHECK_MSG(*text == expected, *text);
    FUZZ_CHECK(config::Build(*profile, key).value_or("") == *text);
  }

  // A refused key never shows in the message: it is a secret.
  const std::string secret = "Zm9vYmFy\nc2VjcmV0";
  auto refused = config::Build(*profile, secret);
  FUZZ_CHECK(!refused);
  FUZZ_CHECK_MSG(refused.error().message().find(secret) == std::string::npos, refused.error().message());
  return 0;
}
