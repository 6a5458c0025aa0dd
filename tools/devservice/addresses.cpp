/*
 * Parses and formats the addresses the service is configured with, and hands out tunnel addresses.
 * Text goes through ParseAddress (inet_pton) and ParseUnsigned; each failure returns base::Fail
 * with a message quoting the input. IPv4 values are kept as host-order integers: ntohl on parse,
 * octets split again by FormatIPv4. AddressPool keeps base+1 for the server and issues addresses
 * from base+2 up to just below the broadcast address, reusing released ones lowest first.
 */
#include "addresses.h"

#include <arpa/inet.h>

#include <optional>

#include "base/quote.h"
#include "base/strings.h"

namespace devservice {

namespace {

// inet_pton needs a NUL-terminated string; text of INET6_ADDRSTRLEN or more characters cannot be a
// literal, so it is refused before it is copied.
bool ParseAddress(int family, std::string_view text, void* out) {
  if (text.empty() || text.size() >= INET6_ADDRSTRLEN) return false;
  const std::string copy(text);
  return inet_pton(family, copy.c_str(), out) == 1;
}

std::optional<int> ParseUnsigned(std::string_view text, int max) {
  // ParseInt64 accepts a sign, which neither a port nor a prefix length has.
  if (text.empty() || text[0] == '+' || text[0] == '-') return std::nullopt;
  auto value = base::ParseInt64(text);
  // For example, "65536" with max 65535 fails.
  if (!value || *value > max) return std::nullopt;
  return static_cast<int>(*value);
}

}  // namespace

base::Result<HostPort> ParseHostPort(std::string_view text, int minPort) {
  const std::string invalid = "invalid address " + base::Quote(text) + " (want HOST:PORT)";
  // Splitting at the last colon lets "[::1]:8080" split into host "[::1]" and port "8080".
  const size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return base::Fail(invalid);
  std::string_view host = text.substr(0, colon);
  const std::string_view portText = text.substr(colon + 1);
  // The brackets are stripped and what they hold must be an IPv6 literal, so "[name]" fails.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
    in6_addr unused;
    if (!ParseAddress(AF_INET6, host, &unused)) return base::Fail(invalid);
  } else if (host.find(':') != std::string_view::npos) {
    return base::Fail(invalid);  // an IPv6 literal needs its brackets
  }
  // An empty host such as ":80" fails, as does one longer than 253 characters.
  if (host.empty() || host.size() > 253) return base::Fail(invalid);
  auto port = ParseUnsigned(portText, 65535);
  // minPort lets a caller accept 0, which main treats as "any free port", or refuse it.
  if (!port || *port < minPort) return base::Fail(invalid);
  return HostPort{std::string(host), *port};
}

std::string FormatHostPort(const HostPort& address) {
  // A colon can only be in an IPv6 host, since ParseHostPort rejects unbracketed colons.
  const bool v6 = address.host.find(':') != std::string::npos;
  return (v6 ? "[" + address.host + "]" : address.host) + ":" + std::to_string(address.port);
}

base::Result<IPv4Network> ParseIPv4Network(std::string_view text) {
  const std::string invalid = "invalid IPv4 network " + base::Quote(text) + " (want a.b.c.d/n, n at most 30)";
  const size_t slash = text.find('/');
  if (slash == std::string_view::npos) return base::Fail(invalid);
  in_addr address;
  if (!ParseAddress(AF_INET, text.substr(0, slash), &address)) return base::Fail(invalid);
  // A /30 still holds four addresses: network, server, one device and broadcast.
  auto prefix = ParseUnsigned(text.substr(slash + 1), 30);
  if (!prefix) return base::Fail(invalid);
  const uint32_t base = ntohl(address.s_addr);
  const uint32_t mask = *prefix == 0 ? 0 : ~uint32_t{0} << (32 - *prefix);
  if ((base & ~mask) != 0) {
    return base::Fail("IPv4 network " + base::Quote(text) + " has host bits set");
  }
  return IPv4Network{base, *prefix};
}

std::string FormatIPv4(uint32_t address) {
  return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xFF) + "." +
         std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

bool IsIPLiteral(std::string_view text, bool allowPrefix) {
  std::string_view address = text;
  std::string_view prefix;
  const size_t slash = text.find('/');
  if (slash != std::string_view::npos) {
    if (!allowPrefix) return false;
    address = text.substr(0, slash);
    prefix = text.substr(slash + 1);
  }
  // in6_addr is large enough for either family's result.
  in6_addr buffer;
  const bool v4 = ParseAddress(AF_INET, address, &buffer);
  if (!v4 && !ParseAddress(AF_INET6, address, &buffer)) return false;
  // IPv4 is tried first, so its prefix is capped at 32 and IPv6's at 128.
  return slash == std::string_view::npos || ParseUnsigned(prefix, v4 ? 32 : 128).has_value();
}

AddressPool::AddressPool(IPv4Network network)
    : network_(network),
      next_(network.base + 2),
      broadcast_(network.base | (network.prefix == 0 ? ~uint32_t{0} : ~(~uint32_t{0} << (32 - network.prefix)))) {}

std::optional<uint32_t> AddressPool::Take() {
  // std::set is ordered, so the lowest released address is reused first.
  if (!released_.empty()) {
    const uint32_t address = *released_.begin();
    released_.erase(released_.begin());
    return address;
  }
  if (next_ >= broadcast_) return std::nullopt;
  return next_++;
}

void AddressPool::Release(uint32_t address) {
  // Only addresses that were handed out (above the server's and below next_) are kept; a repeated
  // release collapses in the set.
  if (address > serverAddress() && address < next_) released_.insert(address);
}

}  // namespace devservice
