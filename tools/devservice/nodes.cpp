/*
 * Supplies the exit-node lists: a fixed set of six for ordinary runs, and a generated list of any
 * requested length for larger tests. Generated nodes cycle through the twelve cities by index and
 * take endpoints from three documentation blocks. Each time every address has been used once, the
 * port goes up by one.
 */
#include "nodes.h"

#include <array>
#include <string_view>

namespace devservice {

namespace {

constexpr std::string_view kRuntime = "amneziawg-go";
constexpr int kWireGuardPort = 51820;

struct City {
  std::string_view name;
  std::string_view region;
  std::string_view provider;
};

// A generated node's index modulo 12 picks its city.
constexpr std::array<City, 12> kCities = {{
    {"Frankfurt", "eu-central", "Rheinhost"},
    {"Amsterdam", "eu-west", "Polder Networks"},
    {"Helsinki", "eu-north", "Aurora Cloud"},
    {"London", "eu-west", "Thames Datacentres"},
    {"Warsaw", "eu-central", "Vistula Hosting"},
    {"New York", "us-east", "Hudson Compute"},
    {"Chicago", "us-central", "Lakeshore Cloud"},
    {"San Jose", "us-west", "Bayline Hosting"},
    {"Toronto", "ca-central", "Maple Edge"},
    {"Singapore", "ap-southeast", "Strait Cloud"},
    {"Tokyo", "ap-northeast", "Sakura Lines"},
    {"Sydney", "ap-southeast", "Harbour Compute"},
}};

// 192.0.2.0/24, 198.51.100.0/24 and 203.0.113.0/24, hosts 1 to 254 each.
constexpr std::array<std::string_view, 3> kDocumentationBlocks = {"192.0.2.", "198.51.100.", "203.0.113."};
// A /24 leaves hosts 1 to 254 once .0 and .255 are excluded.
constexpr int64_t kHostsPerBlock = 254;

}  // namespace

std::vector<ExitNode> BuiltinNodes() {
  const std::string runtime(kRuntime);
  return {
      {1, "Frankfurt 1", "Rheinhost", "eu-central", "online", runtime, "192.0.2.11:51820", true, true},
      {2, "Frankfurt 2", "Rheinhost", "eu-central", "maintenance", runtime, "192.0.2.12:51820", true, true},
      {3, "Amsterdam 1", "Polder Networks", "eu-west", "online", runtime, "198.51.100.21:51820", true, false},
      {4, "Helsinki 1", "Aurora Cloud", "eu-north", "online", runtime, "198.51.100.31:51820", true, true},
      {5, "New York 1", "Hudson Compute", "us-east", "online", runtime, "203.0.113.41:51820", true, false},
      {6, "Singapore 1", "Strait Cloud", "ap-southeast", "online", runtime, "203.0.113.51:51820", true, false},
  };
}

std::vector<ExitNode> GeneratedNodes(int64_t count) {
  std::vector<ExitNode> nodes;
  nodes.reserve(static_cast<size_t>(count));
  const auto cities = static_cast<int64_t>(kCities.size());
  // 254 hosts in each of 3 blocks: 762 distinct addresses before ports repeat.
  const int64_t addresses = kHostsPerBlock * static_cast<int64_t>(kDocumentationBlocks.size());
  for (int64_t i = 0; i < count; ++i) {
    const City& city = kCities[static_cast<size_t>(i % cities)];
    const int64_t slot = i % addresses;
    ExitNode node;
    node.id = i + 1;
    // The count restarts per city each round: index 12 is "Frankfurt 2".
    node.name = std::string(city.name) + " " + std::to_string(i / cities + 1);
    node.provider = city.provider;
    node.region = city.region;
    // Ids 10, 20, 30 and so on are in maintenance.
    node.status = (i + 1) % 10 == 0 ? "maintenance" : "online";
    node.runtime = kRuntime;
    // Once every address is taken, further nodes share them on other ports.
    node.endpoint = std::string(kDocumentationBlocks[static_cast<size_t>(slot / kHostsPerBlock)]) +
                    std::to_string(slot % kHostsPerBlock + 1) + ":" + std::to_string(kWireGuardPort + i / addresses);
    // Even indices get IPv6, so ids 1, 3 and 5 have it.
    node.hasIPv6 = i % 2 == 0;
    nodes.push_back(std::move(node));
  }
  return nodes;
}

}  // namespace devservice
