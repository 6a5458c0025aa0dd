// The command line of quorvel-devservice.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "addresses.h"
#include "base/error.h"

namespace devservice {

struct Options {
  bool help = false;
  HostPort listen{"127.0.0.1", 8787};
  // Both set: serve HTTPS with this certificate chain and key (PEM files).
  std::string tlsCert;
  std::string tlsKey;

  std::string email = "demo@quorvel.test";
  std::string password = "quorvel-demo";

  // Absent: the small hand-written catalogue of exit nodes.
  std::optional<int64_t> nodeCount;
  // Set: every node's endpoint, replacing the catalogue's.
  std::optional<HostPort> nodeEndpoint;
  // Set: the server key every tunnel profile carries instead of the
  // node's own generated one.
  std::string peerPublicKey;

  IPv4Network tunnelNetwork{(10u << 24) | (70u << 16), 16};
  std::vector<std::string> allowedIPs{"0.0.0.0/0", "::/0"};
  std::vector<std::string> dns{"10.70.0.1"};
  int64_t mtu = 1280;
  int64_t keepalive = 25;
  bool amneziawgParams = true;
  bool omitTunnelProfile = false;
  // Run after a profile is created; empty means no hook.
  std::string onProfileCreated;
};

// Parses the arguments after the program name. Both "--name value" and
// "--name=value" are accepted.
base::Result<Options> ParseOptions(const std::vector<std::string>& args);

std::string UsageText();

// Nodes the service will generate at most; enough for any benchmark.
inline constexpr int64_t kMaxNodes = 100000;

}  // namespace devservice
