// The exit nodes the service offers: a small hand-written catalogue, or any
// number of generated ones for benchmarks. Endpoints use only the
// documentation address blocks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace devservice {

struct ExitNode {
  int64_t id = 0;
  std::string name;
  std::string provider;
  std::string region;
  std::string status;  // "online" or "maintenance"
  std::string runtime;
  std::string endpoint;
  bool awgEnabled = true;
  bool hasIPv6 = false;
};

std::vector<ExitNode> BuiltinNodes();

// Nodes 1..count spread over a list of cities and the three documentation
// blocks; every tenth node is in maintenance.
std::vector<ExitNode> GeneratedNodes(int64_t count);

}  // namespace devservice
