/*
 * Tests sign-in, sign-out, refresh, the App's locking and the saving of preferences against a
 * scripted fake service and fake tunnel. Each test builds its own state directory, seeds it with
 * saved preferences and a token when it needs a signed-in start, and drives an App made by NewApp.
 * Assertions read the service's request log and headers, the files in the state directory and App
 * snapshots. Some tests create a second App over the same directory to check what the next run
 * would find.
 */
#include <gtest/gtest.h>

#include "app/app.h"
#include "app_test_support.h"

namespace app {
namespace {

using testing::FakeService;
using testing::FakeTunnel;
using testing::NewApp;
using testing::StateDir;

// Default-constructed context passed to every App call in this file.
const base::Context kNoDeadline;

TEST(SignInTest, StoresTokenSavesURLAndRefreshes) {
  StateDir state;
  FakeService service;
  auto tunnel = std::make_shared<FakeTunnel>();
  auto app = NewApp(tunnel);

  // URL, email and password are all padded with spaces: the client normalises the URL, the email
  // is trimmed, and the password is sent exactly as typed.
  ASSERT_TRUE(app->SignIn(kNoDeadline, "  " + service.url() + "/panel/?x  ", "  ada@example.com ", " pw ").has_value());

  const auto requests = service.server.requests();
  // The sign-in post comes first, then the three requests of the refresh.
  ASSERT_EQ(service.Log(), (std::vector<std::string>{"POST /api/customer/v1/session", "GET /api/customer/v1/session",
                                                     "GET /api/customer/v1/nodes", "GET /api/customer/v1/devices"}));
  // The device name sent is the host name, read the same way here; the zeroed array and the byte
  // held back keep it terminated.
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  EXPECT_EQ(requests[0].body, std::string(R"({"device_name":")") + host +
                                  R"(","email":"ada@example.com","password":" pw ","platform":"linux"})");
  // The sign-in request carries no bearer header; the requests after it carry the new token.
  EXPECT_FALSE(requests[0].HasHeader("authorization"));
  EXPECT_EQ(requests[1].Header("authorization"), "Bearer tok-1");
  EXPECT_EQ(state.tmp.ReadFile(state.TokenFile()), "tok-1");
  // Only the server URL without the path and query is saved, and node 3 is filled in by the
  // refresh since no node was saved before.
  EXPECT_EQ(state.tmp.ReadFile("Quorvel/preferences.json"),
            "{\n\t\"server_url\": \"" + service.url() + "\",\n\t\"selected_node_id\": 3\n}\n");
  const Snapshot snapshot = app->Snapshot();
  EXPECT_TRUE(snapshot.SignedIn);
  EXPECT_TRUE(snapshot.Account.OK);
  EXPECT_EQ(snapshot.Nodes.size(), 2u);
  EXPECT_EQ(snapshot.SelectedNodeID, 3);
  // The signed-in requests carry on over the sign-in's connection.
  EXPECT_EQ(service.server.connections(), 1u);
}

// A sign-in answered from another origin leaves a connection to it open;
// the token still goes only to the server it was issued for.
TEST(SignInTest, TokenStaysWithTheServerAfterARedirectedSignIn) {
  StateDir state;
  FakeService service;
  FakeService elsewhere;
  // Answers the sign-in post with a 307 redirect to a second server, which issues the token.
  service.server.On("POST", "/api/customer/v1/session", [&](const testsupport::RecordedRequest&) {
    return testsupport::Redirect(elsewhere.url() + "/api/customer/v1/session", 307);
  });
  auto app = NewApp(std::make_shared<FakeTunnel>());
  ASSERT_TRUE(app->SignIn(kNoDeadline, service.url(), "ada@example.com", "pw").has_value());

  // The second server sees only the redirected sign-in, never the token-bearing requests.
  EXPECT_EQ(elsewhere.Log(), std::vector<std::string>{"POST /api/customer/v1/session"});
  const auto requests = service.server.requests();
  ASSERT_EQ(requests.size(), 4u);
  for (size_t i = 1; i < requests.size(); ++i) EXPECT_EQ(requests[i].Header("authorization"), "Bearer tok-1");
  EXPECT_EQ(service.server.connections(), 1u);
}

TEST(SignInTest, RefusedSignInChangesNothing) {
  StateDir state;
  FakeService service;
  // Refuses with 401; the error text in the body becomes the message, and neither token nor
  // preferences are written.
  service.server.On("POST", "/api/customer/v1/session", 401, R"({"error":"invalid email or password"})");
  auto app = NewApp(std::make_shared<FakeTunnel>());
  auto result = app->SignIn(kNoDeadline, service.url(), "ada@example.com", "wrong");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), "invalid email or password");
  EXPECT_FALSE(app->Snapshot().SignedIn);
  EXPECT_FALSE(state.tmp.Exists(state.TokenFile()));
  EXPECT_FALSE(state.tmp.Exists("Quorvel/preferences.json"));

  // A blank URL is refused by the client before any request is made.
  auto badURL = app->SignIn(kNoDeadline, "   ", "a", "b");
  ASSERT_FALSE(badURL.has_value());
  EXPECT_EQ(badURL.error().message(), "enter a Quorvel server URL");
}

// The sign-in itself has taken effect when only its final refresh fails:
// the next run starts signed in.
TEST(SignInTest, FailedFinalRefreshKeepsSession) {
  StateDir state;
  FakeService service;
  // Only the refresh's nodes request fails, after the token and URL were already saved.
  service.server.On("GET", "/api/customer/v1/nodes", 502, "<html>bad gateway</html>");
  auto app = NewApp(std::make_shared<FakeTunnel>());
  auto result = app->SignIn(kNoDeadline, service.url(), "ada@example.com", "pw");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), "server returned HTTP 502: Bad Gateway");
  const Snapshot snapshot = app->Snapshot();
  EXPECT_TRUE(snapshot.SignedIn);
  EXPECT_TRUE(snapshot.Account.OK);
  EXPECT_EQ(snapshot.Account.Value.QuotaBytes, 100);  // from the sign-in answer
  EXPECT_TRUE(snapshot.Nodes.empty());

  // A second App over the same directory starts signed in to the saved server.
  auto next = NewApp(std::make_shared<FakeTunnel>());
  EXPECT_TRUE(next->Snapshot().SignedIn);
  EXPECT_EQ(next->Snapshot().ServerURL, service.url());
}

TEST(SignOutTest, ClearsStateEvenOfflineAndWithoutTools) {
  StateDir state;
  std::string deadURL;
  {
    // The server is destroyed at the end of this block, so the saved URL leads nowhere.
    testsupport::ScriptedServer gone;
    deadURL = gone.url();
  }
  state.SavePrefs(deadURL, 7);
  state.tmp.WriteFile(state.TokenFile(), "tok");
  state.tmp.WriteFile(state.KeyFile(), "key");
  auto tunnel = std::make_shared<FakeTunnel>();
  // Disconnect fails as if the tunnel tools were missing; SignOut drops this error.
  tunnel->disconnectResult = base::Fail("awg-quick is required; install AmneziaWG tools before connecting");
  tunnel->status = std::string(kConnected);
  auto app = NewApp(tunnel);
  ASSERT_TRUE(app->Snapshot().SignedIn);

  // Revocation fails and disconnect fails, yet sign-out succeeds and clears the account, the node
  // selection, the tunnel status and the token.
  ASSERT_TRUE(app->SignOut(kNoDeadline).has_value());
  const Snapshot snapshot = app->Snapshot();
  EXPECT_FALSE(snapshot.SignedIn);
  EXPECT_FALSE(snapshot.Account.OK);
  EXPECT_EQ(snapshot.SelectedNodeID, 0);
  EXPECT_EQ(snapshot.TunnelStatus, kDisconnected);
  EXPECT_EQ(tunnel->calls.back(), "disconnect quorvel0");
  EXPECT_FALSE(state.tmp.Exists(state.TokenFile()));
  EXPECT_TRUE(state.tmp.Exists(state.KeyFile()));  // the key pair survives sign-out
  EXPECT_EQ(state.tmp.ReadFile("Quorvel/preferences.json"),
            "{\n\t\"server_url\": \"" + deadURL + "\",\n\t\"selected_node_id\": 0\n}\n");

  // Signed out already: no request, the missing token is fine, still succeeds.
  ASSERT_TRUE(app->SignOut(kNoDeadline).has_value());
  // The second sign-out still asks the tunnel to disconnect.
  EXPECT_EQ(tunnel->calls.back(), "disconnect quorvel0");
}

// A token of "" is still stored, as an empty file, and the requests that follow carry no
// authorization header.
TEST(SignInTest, EmptyTokenIsStoredAndSentAsNone) {
  StateDir state;
  FakeService service;
  service.server.On("POST", "/api/customer/v1/session", 200, R"({"token":"","account":{"email":"a@b"}})");
  auto app = NewApp(std::make_shared<FakeTunnel>());
  ASSERT_TRUE(app->SignIn(kNoDeadline, service.url(), "a@b", "pw").has_value());
  EXPECT_TRUE(state.tmp.Exists(state.TokenFile()));
  EXPECT_EQ(state.tmp.ReadFile(state.TokenFile()), "");
  const auto requests = service.server.requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_FALSE(requests[1].HasHeader("authorization"));
}

// The App's lock is never held while the tunnel controller runs: a
// controller that reads the App would otherwise deadlock.
TEST(LockTest, ControllerCallsRunWithoutTheLock) {
  StateDir state;
  FakeService service;
  state.SavePrefs(service.url(), 0);
  state.tmp.WriteFile(state.TokenFile(), "tok");
  auto tunnel = std::make_shared<FakeTunnel>();
  auto app = NewApp(tunnel);
  int reads = 0;
  // Every controller call reads a snapshot; if the App held its lock across the call, this read
  // would try to take that lock again on the same thread.
  tunnel->onCall = [&] {
    (void)app->Snapshot();
    ++reads;
  };
  EXPECT_TRUE(app->RefreshTunnelStatus().has_value());
  EXPECT_TRUE(app->Refresh(kNoDeadline).has_value());
  EXPECT_TRUE(app->Connect(kNoDeadline).has_value());
  EXPECT_TRUE(app->Disconnect(kNoDeadline).has_value());
  EXPECT_TRUE(app->SignOut(kNoDeadline).has_value());
  EXPECT_EQ(reads, static_cast<int>(tunnel->calls.size()) - 1);  // all but the status query inside New
}

// With a stored token, sign-out revokes the session with one DELETE that carries that token.
TEST(SignOutTest, RevokesSession) {
  StateDir state;
  FakeService service;
  state.SavePrefs(service.url(), 0);
  state.tmp.WriteFile(state.TokenFile(), "tok");
  auto app = NewApp(std::make_shared<FakeTunnel>());
  ASSERT_TRUE(app->SignOut(kNoDeadline).has_value());
  EXPECT_EQ(service.Log(), std::vector<std::string>{"DELETE /api/customer/v1/session"});
  EXPECT_EQ(service.server.requests()[0].Header("authorization"), "Bearer tok");
}

TEST(RefreshTest, FailuresKeepPreviousState) {
  StateDir state;
  FakeService service;
  state.SavePrefs(service.url(), 7);
  state.tmp.WriteFile(state.TokenFile(), "tok");
  auto tunnel = std::make_shared<FakeTunnel>();
  auto app = NewApp(tunnel);
  ASSERT_TRUE(app->Refresh(kNoDeadline).has_value());
  EXPECT_EQ(app->Snapshot().SelectedNodeID, 7);  // node 7 still exists

  // The device request fails after account and nodes succeeded.
  service.nodesJSON = R"({"nodes":[{"id":9}]})";
  // Refresh keeps its fetched results in locals and assigns them only after all three requests
  // succeed, so the node list fetched just before is discarded.
  service.server.On("GET", "/api/customer/v1/devices", 500, R"({"error":"database unavailable"})");
  auto failed = app->Refresh(kNoDeadline);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), "database unavailable");
  EXPECT_EQ(app->Snapshot().Nodes.size(), 2u);
  EXPECT_EQ(app->Snapshot().SelectedNodeID, 7);

  // A failing status query does not fail the refresh; its value is kept.
  service.server.On("GET", "/api/customer/v1/devices", 200, R"({"devices":null})");
  tunnel->status = std::string(kUnknown);
  tunnel->statusResult = base::Fail("broken");
  // Taken before the next refresh, to show below that a snapshot does not change afterwards.
  const Snapshot before = app->Snapshot();
  // Succeeds with the device list answered as null.
  ASSERT_TRUE(app->Refresh(kNoDeadline).has_value());
  EXPECT_EQ(app->Snapshot().TunnelStatus, kUnknown);
  EXPECT_EQ(app->Snapshot().SelectedNodeID, 9);  // 7 is gone: the rule chose the first node
  // A snapshot keeps the node list it was taken with.
  EXPECT_EQ(app->Snapshot().Nodes.size(), 1u);
  EXPECT_EQ(before.Nodes.size(), 2u);
}

// Without a token, Refresh fails at requireClient and the service receives nothing.
TEST(RefreshTest, SignedOutMakesNoRequest) {
  StateDir state;
  FakeService service;
  state.SavePrefs(service.url(), 0);
  auto app = NewApp(std::make_shared<FakeTunnel>());
  auto result = app->Refresh(kNoDeadline);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), "sign in first");
  EXPECT_TRUE(service.Log().empty());
}

// The saved node 4 is not in the empty list, so preferredNodeID's fallback of 0 is saved.
TEST(RefreshTest, EmptyNodeListSavesNoNode) {
  StateDir state;
  FakeService service;
  service.nodesJSON = R"({"nodes":[]})";
  state.SavePrefs(service.url(), 4);
  state.tmp.WriteFile(state.TokenFile(), "tok");
  auto app = NewApp(std::make_shared<FakeTunnel>());
  ASSERT_TRUE(app->Refresh(kNoDeadline).has_value());
  EXPECT_EQ(app->Snapshot().SelectedNodeID, 0);
  EXPECT_NE(state.tmp.ReadFile("Quorvel/preferences.json").find("\"selected_node_id\": 0\n"), std::string::npos);
}

// Another run may save between this run's load and its saves: each save
// changes only what its operation set and keeps the rest of the file as it
// is then, so neither run undoes the other.
TEST(PreferencesSaveTest, KeepsWhatAnotherRunSavedMeanwhile) {
  StateDir state;
  FakeService service;
  state.SavePrefs(service.url(), 3);
  state.tmp.WriteFile(state.TokenFile(), "tok");
  auto app = NewApp(std::make_shared<FakeTunnel>());
  // Writes the preferences file directly, as another run would, between this App's operations.
  const auto otherRunSaves = [&](const std::string& url, int64_t node) { state.SavePrefs(url, node); };
  const auto saved = [&] { return state.tmp.ReadFile("Quorvel/preferences.json"); };

  otherRunSaves("https://signed-in.elsewhere", 3);
  // SelectNode changes only the node, so the URL written by the other run stays, and the snapshot
  // takes that URL too.
  ASSERT_TRUE(app->SelectNode(7).has_value());
  EXPECT_EQ(saved(), prefs::Encode({"https://signed-in.elsewhere", 7}));
  EXPECT_EQ(app->Snapshot().ServerURL, "https://signed-in.elsewhere");

  // The node rule judges the node saved now: 3 exists, so it stays.
  otherRunSaves(service.url(), 3);
  // Node 3 is in the node list, so the refresh keeps it and leaves the URL as it is.
  ASSERT_TRUE(app->Refresh(kNoDeadline).has_value());
  EXPECT_EQ(saved(), prefs::Encode({service.url(), 3}));
  EXPECT_EQ(app->Snapshot().SelectedNodeID, 3);

  otherRunSaves("https://signed-in.elsewhere", 7);
  // Sign-in rewrites only the URL; the node 7 written by the other run survives the refresh, since
  // 7 is listed.
  ASSERT_TRUE(app->SignIn(kNoDeadline, service.url(), "ada@example.com", "pw").has_value());
  EXPECT_EQ(saved(), prefs::Encode({service.url(), 7}));

  otherRunSaves("https://signed-in.elsewhere", 7);
  // Sign-out sets only the node to 0 and keeps the other run's URL.
  ASSERT_TRUE(app->SignOut(kNoDeadline).has_value());
  EXPECT_EQ(saved(), prefs::Encode({"https://signed-in.elsewhere", 0}));
}

}  // namespace
}  // namespace app
