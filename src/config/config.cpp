#include "config/config.h"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "base/quote.h"
#include "base/strings.h"

namespace config {
namespace {

// Written first, in this order; every other parameter follows in byte order.
constexpr std::array<std::string_view, 9> kAWGOrder = {"Jc", "Jmin", "Jmax", "S1", "S2", "H1", "H2", "H3", "H4"};

// Interface keys that awg-quick acts on itself: the hooks run through a
// shell as root, the others change routing, addressing or the key. A
// parameter with one of these names (in any letter case) would let the
// service take over the machine rather than tune the tunnel.
constexpr std::array<std::string_view, 12> kAWGQuickKeys = {"preup",   "postup", "predown",    "postdown",
                                                            "table",   "fwmark", "saveconfig", "listenport",
                                                            "address", "dns",    "mtu",        "privatekey"};

// What in a value would make the file say something else than the value: a
// line break starts a line of the service's choosing, and a NUL byte makes
// the tools that read the file end or drop part of the line, so what they
// apply is not what was checked here. Empty when the value is safe.
std::string_view LineBreaker(std::string_view text) {
  if (text.find_first_of("\r\n") != std::string_view::npos) return "a line break";
  if (text.find('\0') != std::string_view::npos) return "a NUL byte";
  return {};
}

bool IsAlphanumeric(std::string_view name) {
  if (name.empty()) return false;
  return std::ranges::all_of(name, base::IsAsciiAlnum);
}

bool IsAWGQuickKey(std::string_view name) {
  return std::ranges::find(kAWGQuickKeys, base::AsciiLower(name)) != kAWGQuickKeys.end();
}

bool IsInAWGOrder(std::string_view name) { return std::ranges::find(kAWGOrder, name) != kAWGOrder.end(); }

base::Status CheckValue(std::string_view field, std::string_view value) {
  if (std::string_view breaker = LineBreaker(value); !breaker.empty()) {
    return base::Fail("tunnel profile value for " + std::string(field) + " contains " + std::string(breaker));
  }
  return {};
}

base::Status CheckValues(std::string_view field, const std::vector<std::string>& values) {
  for (const auto& value : values) {
    if (auto ok = CheckValue(field, value); !ok) return ok;
  }
  return {};
}

base::Status CheckAWGName(const std::string& name) {
  if (!IsAlphanumeric(name)) {
    return base::Fail("tunnel profile has an invalid AmneziaWG parameter name " + base::Quote(name));
  }
  if (IsAWGQuickKey(name)) {
    return base::Fail("tunnel profile has an AmneziaWG parameter " + base::Quote(name) +
                      " that names an awg-quick setting");
  }
  return {};
}

// Everything is checked before any text is built, so a refused profile
// leaves nothing half-written behind.
base::Status Check(const api::TunnelProfile& profile, std::string_view privateKey) {
  // The key itself never goes into a message.
  if (std::string_view breaker = LineBreaker(privateKey); !breaker.empty()) {
    return base::Fail("private key contains " + std::string(breaker));
  }
  const auto& iface = profile.Interface;
  const auto& peer = profile.Peer;
  for (auto ok : {CheckValues("Address", iface.Addresses), CheckValues("DNS", iface.DNS),
                  CheckValue("PublicKey", peer.PublicKey), CheckValue("PresharedKey", peer.PresharedKey),
                  CheckValue("Endpoint", peer.Endpoint), CheckValues("AllowedIPs", peer.AllowedIPs)}) {
    if (!ok) return ok;
  }
  for (const auto& [name, value] : profile.AmneziaWG) {
    if (auto ok = CheckAWGName(name); !ok) return ok;
  }
  return {};
}

void WriteLine(std::string& builder, std::string_view key, std::string_view value) {
  builder.append(key).append(" = ").append(value).push_back('\n');
}

void WriteAWG(std::string& builder, const std::map<std::string, int64_t>& values) {
  for (std::string_view name : kAWGOrder) {
    if (auto it = values.find(std::string(name)); it != values.end()) {
      WriteLine(builder, name, std::to_string(it->second));
    }
  }
  // std::map already holds the names in byte order.
  for (const auto& [name, value] : values) {
    if (!IsInAWGOrder(name)) WriteLine(builder, name, std::to_string(value));
  }
}

}  // namespace

base::Result<std::string> Build(const api::TunnelProfile& profile, std::string_view privateKey) {
  if (auto ok = Check(profile, privateKey); !ok) return base::Fail(ok.error());

  const auto& iface = profile.Interface;
  const auto& peer = profile.Peer;
  std::string text = "[Interface]\n";
  WriteLine(text, "PrivateKey", privateKey);
  WriteLine(text, "Address", base::Join(iface.Addresses, ", "));
  if (!iface.DNS.empty()) WriteLine(text, "DNS", base::Join(iface.DNS, ", "));
  if (iface.MTU > 0) WriteLine(text, "MTU", std::to_string(iface.MTU));
  WriteAWG(text, profile.AmneziaWG);

  text += "\n[Peer]\n";
  WriteLine(text, "PublicKey", peer.PublicKey);
  if (!peer.PresharedKey.empty()) WriteLine(text, "PresharedKey", peer.PresharedKey);
  WriteLine(text, "Endpoint", peer.Endpoint);
  WriteLine(text, "AllowedIPs", base::Join(peer.AllowedIPs, ", "));
  if (peer.PersistentKeepalive > 0) {
    WriteLine(text, "PersistentKeepalive", std::to_string(peer.PersistentKeepalive));
  }
  return text;
}

}  // namespace config
