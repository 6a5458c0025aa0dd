// quorvel-api-bench: sends N sequential node-list requests through one API
// client and reports the wall time and the TCP connections it opened.
//
//   quorvel-api-bench BASE_URL TOKEN [N] [--count-connections]
//
// Without --count-connections the wall time is reported. With it, the
// connections are: the client's TCP sockets to the server's port are
// looked up after every request, which costs time, so the two are measured
// in separate runs. A connection that carries a single request and is
// closed with its answer is not seen.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "api/client.h"
#include "base/strings.h"

namespace {

// Inodes of the TCP sockets in the network namespace whose remote port is
// `port` (from /proc/net/tcp and tcp6).
std::set<std::string> TcpInodesTo(int port) {
  char portHex[8];
  std::snprintf(portHex, sizeof portHex, "%04X", port);
  std::set<std::string> inodes;
  for (const char* table : {"/proc/self/net/tcp", "/proc/self/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // column titles
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
      if (remote.size() > 4 && remote.substr(remote.size() - 4) == portHex && inode != "0") inodes.insert(inode);
    }
  }
  return inodes;
}

// Socket inodes among this process's open descriptors.
std::set<std::string> OwnSocketInodes() {
  std::set<std::string> inodes;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ignored)) {
    auto target = std::filesystem::read_symlink(entry.path(), ignored).string();
    if (target.starts_with("socket:[")) inodes.insert(target.substr(8, target.size() - 9));
  }
  return inodes;
}

int PortOf(const std::string& baseURL) {
  const size_t colon = baseURL.rfind(':');
  auto port = base::ParseInt64(colon == std::string::npos ? "" : baseURL.substr(colon + 1));
  if (port) return static_cast<int>(*port);
  return baseURL.starts_with("https:") ? 443 : 80;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: quorvel-api-bench BASE_URL TOKEN [N] [--count-connections]\n");
    return 2;
  }
  const std::string baseURL = argv[1];
  const std::string token = argv[2];
  const int64_t count = argc > 3 ? base::ParseInt64(argv[3]).value_or(1000) : 1000;
  const bool countConnections = argc > 4 && std::string(argv[4]) == "--count-connections";

  auto client = api::NewClientWithUserAgent(baseURL, token, "Quorvel-Bench/0.1");
  if (!client) {
    std::fprintf(stderr, "quorvel-api-bench: %s\n", client.error().message().c_str());
    return 1;
  }
  const int port = PortOf((*client)->baseURL());
  std::set<std::string> connections;
  const base::Context ctx;
  const auto start = std::chrono::steady_clock::now();
  for (int64_t i = 0; i < count; ++i) {
    auto nodes = (*client)->Nodes(ctx);
    if (!nodes) {
      std::fprintf(stderr, "quorvel-api-bench: request %lld: %s\n", static_cast<long long>(i + 1),
                   nodes.error().message().c_str());
      return 1;
    }
    if (countConnections) {
      const auto own = OwnSocketInodes();
      for (const auto& inode : TcpInodesTo(port)) {
        if (own.count(inode)) connections.insert(inode);
      }
    }
  }
  const std::chrono::duration<double, std::milli> wall = std::chrono::steady_clock::now() - start;
  if (countConnections) {
    std::printf("requests %lld  connections opened %zu\n", static_cast<long long>(count), connections.size());
  } else {
    std::printf("requests %lld  wall %.1f ms  per request %.1f us\n", static_cast<long long>(count), wall.count(),
                wall.count() * 1000.0 / static_cast<double>(count));
  }
  return 0;
}
