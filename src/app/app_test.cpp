/*
 * Tests App::New, RefreshTunnelStatus and SelectNode against a temporary state directory and
 * FakeTunnel. Table-driven cases cover the pure rules normalizeOptions, deviceNameFrom,
 * preferredNodeID, nodeToConnect and findNode. Each StateDir points the config directory at a
 * fresh temporary directory, so no two tests share files. The start-up tests check which
 * directories and files New creates and which broken state makes it fail.
 */
#include "app/app.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app_test_support.h"

namespace app {
namespace {

using testing::FakeTunnel;
using testing::NewApp;
using testing::StateDir;

using testsupport::ModeOf;

TEST(AppNewTest, FreshSystem) {
  StateDir state;
  auto tunnel = std::make_shared<FakeTunnel>();
  tunnel->status = std::string(kConnected);
  auto app = NewApp(tunnel);
  // New creates the state and secrets directories with mode 0700 but writes no file, so the
  // preferences stay at their defaults until a save.
  EXPECT_EQ(ModeOf(state.Path()), 0700u);
  EXPECT_EQ(ModeOf(state.Path("secrets")), 0700u);
  EXPECT_EQ(state.tmp.List("Quorvel"), std::vector<std::string>{"secrets"});  // no file written
  EXPECT_EQ(state.tmp.List("Quorvel/secrets"), std::vector<std::string>{});
  const Snapshot snapshot = app->Snapshot();
  EXPECT_EQ(snapshot.ServerURL, prefs::DefaultServerURL);
  EXPECT_FALSE(snapshot.SignedIn);
  EXPECT_EQ(snapshot.SelectedNodeID, 0);
  EXPECT_EQ(snapshot.TunnelStatus, kConnected);
  // New's only tunnel call is a single status query for the Linux tunnel name.
  EXPECT_EQ(tunnel->calls, std::vector<std::string>{"status quorvel0"});
}

TEST(AppNewTest, StartupFailures) {
  struct Case {
    const char* name;
    std::string prefsText;
    std::string want;
  } cases[] = {
      {"empty preferences", "", "unexpected end of JSON input"},
      {"string node id", R"({"selected_node_id": "7"})",
       "json: cannot decode string into \"selected_node_id\" of type integer"},
  };
  // Each case writes a broken preferences file, and New must fail with the JSON decoder's message
  // instead of falling back to defaults.
  for (const auto& c : cases) {
    StateDir state;
    state.tmp.WriteFile("Quorvel/preferences.json", c.prefsText);
    auto app = App::New(std::make_shared<FakeTunnel>(), {LinuxOptions()});
    ASSERT_FALSE(app.has_value()) << c.name;
    EXPECT_EQ(app.error().message(), c.want) << c.name;
  }
  // An unreadable token fails start-up too.
  StateDir state;
  ASSERT_EQ(::mkdir(state.Path().c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(state.Path("secrets").c_str(), 0700), 0);
  // A directory where the token file belongs makes reading the token fail, and New reports that
  // error instead of starting signed out.
  ASSERT_EQ(::mkdir((state.tmp.path() + "/" + state.TokenFile()).c_str(), 0700), 0);
  auto app = App::New(std::make_shared<FakeTunnel>(), {LinuxOptions()});
  ASSERT_FALSE(app.has_value());
  EXPECT_NE(app.error().message().find("is a directory"), std::string::npos);
}

TEST(AppNewTest, RestoresStoredSession) {
  struct Case {
    const char* name;
    std::string savedURL;
    std::optional<std::string> token;
    bool wantSignedIn;
  } cases[] = {
      {"no token", "https://api.example", std::nullopt, false},
      {"token", "https://api.example", "tok", true},
      {"empty token file", "https://api.example", "", true},
      {"saved URL refused", "ftp://api.example", "tok", false},
  };
  // An empty token file still counts as a stored token and signs in. A saved URL the client
  // refuses ("ftp") leaves the App signed out, but that URL is still reported.
  for (const auto& c : cases) {
    StateDir state;
    state.SavePrefs(c.savedURL, 0);
    if (c.token) state.tmp.WriteFile(state.TokenFile(), *c.token);
    auto app = NewApp(std::make_shared<FakeTunnel>());
    EXPECT_EQ(app->Snapshot().SignedIn, c.wantSignedIn) << c.name;
    EXPECT_EQ(app->Snapshot().ServerURL, c.savedURL) << c.name;
  }
}

TEST(AppTest, RefreshTunnelStatusStoresUnknownOnError) {
  StateDir state;
  auto tunnel = std::make_shared<FakeTunnel>();
  tunnel->status = std::string(kUnknown);
  tunnel->statusResult = base::Fail("tunnel name is required");
  // New's own status query already fails, so the snapshot starts at kUnknown.
  auto app = NewApp(tunnel);
  EXPECT_EQ(app->Snapshot().TunnelStatus, kUnknown);
  tunnel->status = std::string(kConnected);
  // The fake now reports kConnected alongside the error, and RefreshTunnelStatus must ignore that
  // status and keep kUnknown.
  auto result = app->RefreshTunnelStatus();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), "tunnel name is required");
  EXPECT_EQ(app->Snapshot().TunnelStatus, kUnknown);
}

TEST(AppTest, SelectNodeSavesAndKeepsIdWhenSaveFails) {
  StateDir state;
  auto app = NewApp(std::make_shared<FakeTunnel>());
  ASSERT_TRUE(app->SelectNode(12).has_value());
  // Preferences are written indented with tabs, with the server URL first and then the chosen
  // node.
  EXPECT_EQ(state.tmp.ReadFile("Quorvel/preferences.json"),
            "{\n\t\"server_url\": \"https://api.quorvel.com\",\n\t\"selected_node_id\": 12\n}\n");

  // Replacing the file with a directory makes the next save fail, yet the new id must still show
  // in the snapshot.
  ASSERT_EQ(::unlink(state.Path("preferences.json").c_str()), 0);
  ASSERT_EQ(::mkdir(state.Path("preferences.json").c_str(), 0700), 0);
  EXPECT_FALSE(app->SelectNode(5).has_value());
  EXPECT_EQ(app->Snapshot().SelectedNodeID, 5);
}

TEST(OptionsTest, Normalize) {
  struct Case {
    const char* name;
    std::vector<Options> given;
    Options want;
  } cases[] = {
      {"none", {}, {"windows", "Quorvel-Windows/0.1", "Quorvel", "Windows device"}},
      {"linux", {LinuxOptions()}, {"linux", "Quorvel-Linux/0.1", "quorvel0", "Linux device"}},
      {"blank fields", {{"linux", "", "  ", "\t"}}, {"linux", "Quorvel-Desktop/0.1", "Quorvel", "Quorvel device"}},
      {"spaces kept", {{" mac ", "UA", "t", "d"}, LinuxOptions()}, {" mac ", "UA", "t", "d"}},
  };
  // Only the first Options counts ("spaces kept" ignores the second), and Platform is kept
  // untrimmed. An empty list gives the Windows defaults. Blank or whitespace-only fields of a
  // given Options fall back to generic defaults, not the Linux ones.
  for (const auto& c : cases) {
    Options got = normalizeOptions(c.given);
    EXPECT_EQ(got.Platform, c.want.Platform) << c.name;
    EXPECT_EQ(got.UserAgent, c.want.UserAgent) << c.name;
    EXPECT_EQ(got.TunnelName, c.want.TunnelName) << c.name;
    EXPECT_EQ(got.FallbackDeviceName, c.want.FallbackDeviceName) << c.name;
  }
}

TEST(DeviceNameTest, HostNameOrFallback) {
  EXPECT_EQ(deviceNameFrom(std::nullopt, "Linux device"), "Linux device");
  EXPECT_EQ(deviceNameFrom("   ", "Linux device"), "Linux device");
  EXPECT_EQ(deviceNameFrom("  laptop \n", "Linux device"), "laptop");
}

// Builds a device with only its platform and last selected node set, the only fields the rule
// reads in these cases.
api::CustomerDevice Device(std::string platform, std::optional<int64_t> lastNode) {
  api::CustomerDevice device;
  device.Platform = std::move(platform);
  device.LastSelectedNodeID = lastNode;
  return device;
}

TEST(NodePreferenceTest, Rule) {
  std::vector<api::ExitNode> nodes(3);
  nodes[0].ID = 3;
  nodes[1].ID = 4;
  nodes[2].ID = 5;
  // Worked case for linux: the Windows device and the device with no last node are skipped, and
  // node 8 no longer exists, so the fourth device's node 5 wins over the later 3.
  const std::vector<api::CustomerDevice> mixed = {Device("windows", 4), Device("linux", std::nullopt),
                                                  Device("linux", 8), Device("linux", 5), Device("linux", 3)};
  struct Case {
    const char* name;
    std::vector<api::ExitNode> nodes;
    std::vector<api::CustomerDevice> devices;
    int64_t want;
  } cases[] = {
      {"first qualifying device decides", nodes, mixed, 5},
      {"no qualifying device: first node", nodes, {Device("Linux", 4), Device("windows", 4)}, 3},
      {"no nodes", {}, mixed, 0},
      {"disabled devices count too", nodes, {Device("linux", 4)}, 4},
  };
  // The platform match is case-sensitive, so a "Linux" device does not qualify and the first node,
  // 3, is chosen.
  for (const auto& c : cases) EXPECT_EQ(preferredNodeID("linux", c.nodes, c.devices), c.want) << c.name;
}

TEST(NodeChoiceTest, ConnectFallsBackToTheFirstNode) {
  std::vector<api::ExitNode> nodes(2);
  nodes[0].ID = 3;
  nodes[1].ID = 7;
  EXPECT_EQ(nodeToConnect(nodes, 7)->ID, 7);
  // Both 0 and an unknown id fall back to the first node, 3.
  EXPECT_EQ(nodeToConnect(nodes, 0)->ID, 3);
  EXPECT_EQ(nodeToConnect(nodes, 99)->ID, 3);
  EXPECT_EQ(nodeToConnect({}, 3), nullptr);
  EXPECT_EQ(findNode(nodes, 99), nullptr);
}

}  // namespace
}  // namespace app
