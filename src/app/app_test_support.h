// Fixtures for the App's tests: a scripted tunnel controller, a scripted
// customer API and a fresh state directory.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/app.h"
#include "scripted_server.h"
#include "test_env.h"

namespace app::testing {

class FakeTunnel : public TunnelController {
 public:
  base::Status Connect(const std::string& tunnelName, const std::string& configText) override {
    if (onCall) onCall();
    calls.push_back("connect " + tunnelName);
    config = configText;
    return connectResult;
  }
  base::Status Disconnect(const std::string& tunnelName) override {
    if (onCall) onCall();
    calls.push_back("disconnect " + tunnelName);
    return disconnectResult;
  }
  std::pair<TunnelStatus, base::Status> Status(const std::string& tunnelName) override {
    if (onCall) onCall();
    calls.push_back("status " + tunnelName);
    return {status, statusResult};
  }

  // Runs at the start of every call, e.g. to check the App's lock is free.
  std::function<void()> onCall;
  std::vector<std::string> calls;
  std::string config;
  base::Status connectResult;
  base::Status disconnectResult;
  TunnelStatus status{kDisconnected};
  base::Status statusResult;
};

// A state directory of its own for each test.
struct StateDir {
  testsupport::TempDir tmp;
  testsupport::ScopedEnv xdg{"XDG_CONFIG_HOME", tmp.path()};
  std::string Path(const std::string& name = "") const {
    return tmp.path() + "/Quorvel" + (name.empty() ? "" : "/" + name);
  }
  // Secret files: base64url of "auth_token" and "private_key".
  std::string TokenFile() const { return "Quorvel/secrets/YXV0aF90b2tlbg.secret"; }
  std::string KeyFile() const { return "Quorvel/secrets/cHJpdmF0ZV9rZXk.secret"; }
  void SavePrefs(const std::string& url, int64_t node) const {
    tmp.WriteFile("Quorvel/preferences.json",
                  "{\"server_url\": \"" + url + "\", \"selected_node_id\": " + std::to_string(node) + "}");
  }
};

inline testsupport::Reply Answer(int status, std::string body, std::string contentType = "application/json") {
  testsupport::Reply reply;
  reply.status = status;
  reply.body = std::move(body);
  reply.contentType = std::move(contentType);
  return reply;
}

inline std::unique_ptr<App> NewApp(std::shared_ptr<FakeTunnel> tunnel) {
  auto app = App::New(std::move(tunnel), {LinuxOptions()});
  if (!app) throw std::runtime_error(app.error().message());
  return std::move(*app);
}

// The customer API with a small account, a node list and device list that
// tests edit, and a profile answer built from the request.
class FakeService {
 public:
  FakeService();
  std::string url() const { return server.url(); }

  std::string nodesJSON = R"({"nodes":[{"id":3,"name":"Paris 1"},{"id":7,"name":"Berlin 1"}]})";
  std::string devicesJSON = R"({"devices":[]})";
  // Node id the service puts the profile on; 0 means the requested one.
  int64_t profileNode = 0;
  bool includeTunnelProfile = true;
  std::string protocol = "amneziawg";
  int64_t nextDeviceID = 40;

  // Requests as "METHOD path", in order.
  std::vector<std::string> Log() const;

  testsupport::ScriptedServer server;
};

}  // namespace app::testing
