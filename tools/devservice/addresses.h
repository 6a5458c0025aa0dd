// Parsing of the network addresses the service is configured with: where it
// listens, where its exit nodes are reached and the IPv4 pool from which
// devices get their tunnel addresses.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "base/error.h"

namespace devservice {

struct HostPort {
  std::string host;  // without the brackets of an IPv6 literal
  int port = 0;
};

// "HOST:PORT" or "[IPV6]:PORT"; the port must lie in [minPort, 65535].
base::Result<HostPort> ParseHostPort(std::string_view text, int minPort);

// Writes the host back the way a URL carries it (IPv6 literals in brackets).
std::string FormatHostPort(const HostPort& address);

struct IPv4Network {
  uint32_t base = 0;  // host byte order, host bits zero
  int prefix = 0;
};

// "a.b.c.d/n" with no host bits set and room for the server and at least
// one device (n at most 30).
base::Result<IPv4Network> ParseIPv4Network(std::string_view text);

std::string FormatIPv4(uint32_t address);

// An IPv4 or IPv6 literal, optionally followed by "/prefix" when
// `allowPrefix` is set.
bool IsIPLiteral(std::string_view text, bool allowPrefix);

// Tunnel addresses of one IPv4 network: the first host address belongs to
// the server, devices get the following ones in order, and released
// addresses are handed out again before new ones.
class AddressPool {
 public:
  explicit AddressPool(IPv4Network network);

  uint32_t serverAddress() const { return network_.base + 1; }
  std::optional<uint32_t> Take();
  void Release(uint32_t address);

 private:
  IPv4Network network_;
  uint32_t next_;
  uint32_t broadcast_;
  std::set<uint32_t> released_;
};

}  // namespace devservice
