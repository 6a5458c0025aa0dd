/*
 * Exercises App::Connect and App::Disconnect against a scripted fake service and a fake tunnel
 * controller, checking the exact request log, the key file, the tunnel calls and the selected
 * node. ConnectFixture builds a signed-in state directory: preferences naming the fake service and
 * node 7, the token "tok" and, unless told otherwise, a freshly generated private key. Each test
 * then creates an App over the fixture's tunnel with NewApp and calls it. Expected logs are built
 * from kRefresh, because in these tests a successful connect both opens and closes with a refresh.
 */
#include <gtest/gtest.h>

#include "app/app.h"
#include "app_test_support.h"
#include "keys/keys.h"

namespace app {
namespace {

using testing::Answer;
using testing::FakeService;
using testing::FakeTunnel;
using testing::NewApp;
using testing::StateDir;

// Default-constructed context passed to every App call in this file.
const base::Context kNoDeadline;
// The three requests one refresh makes, in this order; connect tests expect this block before and
// after the device and profile requests.
const std::vector<std::string> kRefresh = {"GET /api/customer/v1/session", "GET /api/customer/v1/nodes",
                                           "GET /api/customer/v1/devices"};

// Flattens the given lists, in order, into one; for example {{a}, {b, c}} gives {a, b, c}, so an
// expected log reads as refresh, middle part, refresh.
std::vector<std::string> Concat(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Builds one device object in the form the fake service's device list carries; for example (12,
// true, "k") gives {"id":12,"platform":"linux","enabled":true,"public_key":"k"}. The key is pasted
// in without escaping, so it must hold no quote.
std::string DeviceJSON(int64_t id, bool enabled, const std::string& publicKey) {
  return R"({"id":)" + std::to_string(id) + R"(,"platform":"linux","enabled":)" + (enabled ? "true" : "false") +
         R"(,"public_key":")" + publicKey + "\"}";
}

// A signed-in state directory whose stored key pair is known.
struct ConnectFixture {
  StateDir state;
  FakeService service;
  // Shared, so the test can still read the recorded calls and config after NewApp has taken the
  // controller.
  std::shared_ptr<FakeTunnel> tunnel = std::make_shared<FakeTunnel>();
  // A known key pair, so tests can compare the key file and the registered public key with it.
  keys::KeyPair pair = *keys::Generate();

  // Saves the service URL with node 7 and the token, so the App starts signed in; without storeKey
  // there is no key file and Connect must create one.
  explicit ConnectFixture(bool storeKey = true) {
    state.SavePrefs(service.url(), 7);
    state.tmp.WriteFile(state.TokenFile(), "tok");
    if (storeKey) state.tmp.WriteFile(state.KeyFile(), pair.PrivateKey);
  }
  std::string StoredKey() const { return state.tmp.ReadFile(state.KeyFile()); }
  // Returns the body of the first recorded request whose path contains /node-profiles, or an empty
  // string when none was made.
  std::string ProfileBody() const {
    for (const auto& request : service.server.requests()) {
      if (request.path.find("/node-profiles") != std::string::npos) return request.body;
    }
    return "";
  }
};

TEST(AppConnectTest, FirstConnectProvisionsEverything) {
  // No stored key: connect must generate one, register a device with its public half, request a
  // profile for the new device 40 and refresh again.
  ConnectFixture f(/*storeKey=*/false);
  auto app = NewApp(f.tunnel);
  ASSERT_TRUE(app->Connect(kNoDeadline).has_value());

  const std::string key = f.StoredKey();
  ASSERT_EQ(key.size(), 44u);
  // Derived from the key that was written, so the registration body can be checked against it.
  const std::string publicKey = *keys::PublicKey(key);
  EXPECT_EQ(
      f.service.Log(),
      Concat(
          {kRefresh, {"POST /api/customer/v1/devices", "POST /api/customer/v1/devices/40/node-profiles"}, kRefresh}));
  // The registration names the device after the host name; it is read the same way here. The
  // zeroed array and the byte held back keep the name terminated even if it is cut short.
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  // Request 3 is the registration, right after the three refresh requests.
  EXPECT_EQ(f.service.server.requests()[3].body,
            std::string(R"({"name":")") + host + R"(","platform":"linux","public_key":")" + publicKey + "\"}");
  // The profile request asks for the saved node 7 with the amneziawg protocol.
  EXPECT_EQ(f.ProfileBody(), R"({"node_id":7,"protocol":"amneziawg"})");
  // The connect on the Linux interface name is the second-to-last tunnel call, so exactly one
  // tunnel call comes after it.
  EXPECT_EQ(f.tunnel->calls[f.tunnel->calls.size() - 2], "connect quorvel0");
  // The config given to the tunnel must begin with the interface section that carries the stored
  // private key.
  EXPECT_EQ(f.tunnel->config.find("[Interface]\nPrivateKey = " + key + "\n"), 0u);
  EXPECT_EQ(app->Snapshot().SelectedNodeID, 7);
}

// A listed device with this machine's public key is reused only when enabled; otherwise a new one
// is registered, which the fake service numbers 40.
TEST(AppConnectTest, DeviceChoice) {
  struct Case {
    const char* name;
    std::vector<std::pair<int64_t, bool>> devices;  // id and enabled, all with this machine's key
    bool wantRegistered;
    int64_t wantDevice;
  } cases[] = {
      {"enabled device is reused", {{12, true}}, false, 12},
      {"disabled device is never reused", {{12, false}}, true, 40},
      {"first enabled match wins", {{5, false}, {6, true}, {8, true}}, false, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ConnectFixture f;
    // Every list opens with an enabled device under another key, which must never be picked.
    std::string devices = R"({"devices":[)" + DeviceJSON(2, true, "someone-else");
    for (const auto& [id, enabled] : c.devices) devices += "," + DeviceJSON(id, enabled, f.pair.PublicKey);
    f.service.devicesJSON = devices + "]}";
    auto app = NewApp(f.tunnel);
    ASSERT_TRUE(app->Connect(kNoDeadline).has_value());
    const auto log = f.service.Log();
    // One registration when no enabled device matches, none otherwise.
    EXPECT_EQ(std::count(log.begin(), log.end(), "POST /api/customer/v1/devices"), c.wantRegistered ? 1 : 0);
    EXPECT_NE(std::find(log.begin(), log.end(),
                        "POST /api/customer/v1/devices/" + std::to_string(c.wantDevice) + "/node-profiles"),
              log.end());
    // Whichever device is used, the stored key is left as it was.
    EXPECT_EQ(f.StoredKey(), f.pair.PrivateKey);
  }
}

TEST(AppConnectTest, UnusableStoredKeyIsReplaced) {
  // Each value is unusable as a key: not base64, too short, or 43 characters. Connect must replace
  // it rather than fail.
  for (const std::string& bad : std::vector<std::string>{"not base64!", "AAAA", std::string(43, 'A')}) {
    SCOPED_TRACE(bad);
    ConnectFixture f;
    f.state.tmp.WriteFile(f.state.KeyFile(), bad);
    // The service lists an enabled device under the fixture's original public key; because the
    // stored key is replaced, that device no longer matches and a registration follows.
    f.service.devicesJSON = R"({"devices":[)" + DeviceJSON(12, true, f.pair.PublicKey) + "]}";
    auto app = NewApp(f.tunnel);
    ASSERT_TRUE(app->Connect(kNoDeadline).has_value());
    const std::string key = f.StoredKey();
    EXPECT_NE(key, bad);
    EXPECT_TRUE(keys::PublicKey(key).has_value());
    const auto log = f.service.Log();
    EXPECT_EQ(std::count(log.begin(), log.end(), "POST /api/customer/v1/devices"), 1);
  }
}

// The profile answer may carry the tunnel profile or leave it to a separate fetch by profile id
// 77, and the service may pick a node other than the one asked for.
TEST(AppConnectTest, ProfileHandling) {
  struct Case {
    const char* name;
    bool includeTunnelProfile;
    int64_t profileNode;
    std::string wantExtraRequest;
    int64_t wantSelected;
  } cases[] = {
      {"profile carries the tunnel profile", true, 0, "", 7},
      {"tunnel profile fetched by profile id", false, 0, "GET /api/customer/v1/device-profiles/77/tunnel-profile", 7},
      {"service chose another node", true, 3, "", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ConnectFixture f;
    f.service.includeTunnelProfile = c.includeTunnelProfile;
    f.service.profileNode = c.profileNode;
    auto app = NewApp(f.tunnel);
    ASSERT_TRUE(app->Connect(kNoDeadline).has_value());
    std::vector<std::string> middle = {"POST /api/customer/v1/devices",
                                       "POST /api/customer/v1/devices/40/node-profiles"};
    // The separate tunnel-profile fetch comes between the profile request and the final refresh.
    if (!c.wantExtraRequest.empty()) middle.push_back(c.wantExtraRequest);
    EXPECT_EQ(f.service.Log(), Concat({kRefresh, middle, kRefresh}));
    // The request always asks for the saved node 7, even when the service answers with node 3.
    EXPECT_EQ(f.ProfileBody(), R"({"node_id":7,"protocol":"amneziawg"})");
    EXPECT_EQ(app->Snapshot().SelectedNodeID, c.wantSelected);
    // The node the service chose is also written to the preferences file.
    EXPECT_NE(f.state.tmp.ReadFile("Quorvel/preferences.json")
                  .find("\"selected_node_id\": " + std::to_string(c.wantSelected) + "\n"),
              std::string::npos);
  }
}

// Each case must fail before any config reaches the tunnel and before any connect call is made.
TEST(AppConnectTest, FailuresBeforeTheTunnelIsTouched) {
  struct Case {
    const char* name;
    std::function<void(ConnectFixture&)> setup;
    // The exact expected message, or "*" when only the absence of the private key from the message
    // is checked.
    std::string wantError;
  } cases[] = {
      {"no nodes", [](ConnectFixture& f) { f.service.nodesJSON = R"({"nodes":[]})"; }, "no exit nodes are available"},
      {"protocol differs in case", [](ConnectFixture& f) { f.service.protocol = "AmneziaWG"; },
       "server returned unsupported protocol \"AmneziaWG\""},
      {"stored key with a line feed",
       [](ConnectFixture& f) { f.state.tmp.WriteFile(f.state.KeyFile(), f.pair.PrivateKey + "\n"); }, "*"},
      {"profile request refused",
       [](ConnectFixture& f) {
         // Refuses the profile request with 403; the error text in the body becomes the message.
         f.service.server.On("POST", "/api/customer/v1/devices/40/node-profiles", 403,
                             R"({"error":"subscription inactive"})");
       },
       "subscription inactive"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ConnectFixture f;
    c.setup(f);
    auto app = NewApp(f.tunnel);
    auto result = app->Connect(kNoDeadline);
    ASSERT_FALSE(result.has_value());
    // A "*" case accepts any wording but requires that the message never contains the stored
    // private key.
    if (c.wantError != "*") {
      EXPECT_EQ(result.error().message(), c.wantError);
    } else {
      EXPECT_EQ(result.error().message().find(f.pair.PrivateKey), std::string::npos);
    }
    EXPECT_TRUE(f.tunnel->config.empty());
    EXPECT_EQ(std::count(f.tunnel->calls.begin(), f.tunnel->calls.end(), "connect quorvel0"), 0);
  }
  // With no nodes nothing is requested after the refresh.
  ConnectFixture f;
  // A separate run with no nodes: only the opening refresh is logged, so no device or profile
  // request is made.
  f.service.nodesJSON = R"({"nodes":[]})";
  auto app = NewApp(f.tunnel);
  ASSERT_FALSE(app->Connect(kNoDeadline).has_value());
  EXPECT_EQ(f.service.Log(), kRefresh);
}

// The final refresh fails, yet the tunnel stays connected and the node chosen by the service stays
// selected.
TEST(AppConnectTest, FinalRefreshFailureLeavesTunnelUp) {
  ConnectFixture f;
  int deviceCalls = 0;
  // The first device request, in the opening refresh, gets an empty list; every later one gets
  // 503.
  f.service.server.On("GET", "/api/customer/v1/devices", [&](const testsupport::RecordedRequest&) {
    return ++deviceCalls == 1 ? Answer(200, R"({"devices":[]})") : Answer(503, "", "text/plain");
  });
  f.service.profileNode = 3;
  auto app = NewApp(f.tunnel);
  auto result = app->Connect(kNoDeadline);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), "server returned HTTP 503: Service Unavailable");
  EXPECT_EQ(std::count(f.tunnel->calls.begin(), f.tunnel->calls.end(), "connect quorvel0"), 1);
  EXPECT_EQ(f.tunnel->calls.back(), "connect quorvel0");  // nothing took it down again
  EXPECT_EQ(app->Snapshot().SelectedNodeID, 3);
}

// Without a token, Connect refuses before any key file is written.
TEST(AppConnectTest, SignedOutCreatesNoKey) {
  StateDir state;
  auto app = NewApp(std::make_shared<FakeTunnel>());
  auto result = app->Connect(kNoDeadline);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), "sign in first");
  EXPECT_FALSE(state.tmp.Exists(state.KeyFile()));
}

// Disconnect takes the tunnel down first and only then refreshes; if the controller fails, no
// request follows, and when signed out the tunnel is still taken down before the missing sign-in
// is reported.
TEST(AppDisconnectTest, BringsTunnelDownThenRefreshes) {
  {
    ConnectFixture f;
    auto app = NewApp(f.tunnel);
    ASSERT_TRUE(app->Disconnect(kNoDeadline).has_value());
    // calls[0] is the status query the App makes while it is created, so the disconnect is the
    // second call.
    EXPECT_EQ(f.tunnel->calls[1], "disconnect quorvel0");
    EXPECT_EQ(f.service.Log(), kRefresh);
  }
  {
    ConnectFixture f;
    f.tunnel->disconnectResult = base::Fail("sudo awg-quick down quorvel0 failed: exit status 1: boom");
    auto app = NewApp(f.tunnel);
    auto result = app->Disconnect(kNoDeadline);
    ASSERT_FALSE(result.has_value());
    // The controller's error is returned unchanged.
    EXPECT_EQ(result.error().message(), "sudo awg-quick down quorvel0 failed: exit status 1: boom");
    EXPECT_TRUE(f.service.Log().empty());
  }
  {
    StateDir state;
    auto tunnel = std::make_shared<FakeTunnel>();
    auto app = NewApp(tunnel);
    auto result = app->Disconnect(kNoDeadline);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message(), "sign in first");
    EXPECT_EQ(tunnel->calls.back(), "disconnect quorvel0");
  }
}

}  // namespace
}  // namespace app
