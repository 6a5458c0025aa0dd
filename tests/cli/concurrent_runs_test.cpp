// Runs of the built program side by side on one state directory: no run
// undoes what another saved, a token is never paired with another server,
// parallel connects share one private key and bring the tunnel up in turn.
// The service holds answers back to open the windows in which runs meet;
// nothing here waits for a time to pass.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "app/app_test_support.h"
#include "fake_tools.h"
#include "keys/keys.h"
#include "prefs/prefs.h"
#include "program.h"
#include "program_fixture.h"
#include "test_env.h"

namespace {

using testsupport::ProgramResult;

const std::string kPrefs = "Quorvel/preferences.json";
const std::string kToken = "Quorvel/secrets/YXV0aF90b2tlbg.secret";
const std::string kKey = "Quorvel/secrets/cHJpdmF0ZV9rZXk.secret";

// Holds a request of the service until the test opens it.
class Gate {
 public:
  // Called by the service's handler.
  void Pass() {
    std::unique_lock lock(mu_);
    arrived_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
  }
  // Whether a request reached the gate within a minute (far more than any
  // run needs; the bound only keeps a broken run from stalling the suite).
  bool AwaitArrival() {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, std::chrono::minutes(1), [this] { return arrived_; });
  }
  void Open() {
    std::lock_guard lock(mu_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  bool arrived_ = false;
  bool open_ = false;
};

class ConcurrentRunsTest : public testsupport::ProgramFixture {
 protected:
  void SignedInAt(const std::string& url, const std::string& token) {
    state_.WriteFile(kPrefs, prefs::Encode({url, 3}));
    state_.WriteFile(kToken, token);
  }
};

// "select-node" loaded server A and waits for A's answer while "signin"
// moves the state to server B. Its save must keep B (with B's token), or the
// next command would send B's token to A.
TEST_F(ConcurrentRunsTest, SelectNodeKeepsTheServerAnotherRunSignedInTo) {
  app::testing::FakeService serverA;
  app::testing::FakeService serverB;
  serverB.server.On("POST", "/api/customer/v1/session", 200,
                    R"({"token":"token-B","account":{"id":1,"email":"ada@example.com"}})");
  Gate gate;
  serverA.server.On("GET", "/api/customer/v1/session", [&gate](const testsupport::RecordedRequest&) {
    gate.Pass();
    return app::testing::Answer(200, R"({"account":{"id":1,"email":"ada@example.com"}})");
  });
  SignedInAt(serverA.url(), "token-A");

  auto selecting = std::async(std::launch::async, [this] { return Run({"select-node", "7"}); });
  ASSERT_TRUE(gate.AwaitArrival());
  ProgramResult signin = Run({"signin", "--server", serverB.url(), "--email", "ada@example.com", "--password", "pw"});
  gate.Open();
  ProgramResult select = selecting.get();
  ASSERT_EQ(signin.exitStatus, 0) << signin.err;
  ASSERT_EQ(select.exitStatus, 0) << select.err;

  EXPECT_EQ(state_.ReadFile(kToken), "token-B");
  EXPECT_EQ(state_.ReadFile(kPrefs), prefs::Encode({serverB.url(), 7}));
}

// Connects started together in a state without a key: one key is made and
// used by all, and awg-quick never runs for two of them at once.
TEST_F(ConcurrentRunsTest, ParallelConnectsShareOneKeyAndTakeTurns) {
  constexpr int kRuns = 6;
  app::testing::FakeService service;
  SignedInAt(service.url(), "tok");
  testsupport::TempDir marks;
  testsupport::FakeTools tools({"sudo"}, testsupport::FakeTools::SearchPath::kFakesAndSystem);
  const std::string inMarks = "cd '" + marks.path() + "' || exit 1\n";
  // The status query at start-up waits until every run has come that far,
  // so that all look for the key at once; later queries go through.
  ASSERT_EQ(::mkfifo((marks.path() + "/go").c_str(), 0600), 0);
  ASSERT_EQ(::mkdir((marks.path() + "/arrived").c_str(), 0700), 0);
  tools.AddScript("awg", inMarks + R"(if /bin/mkdir arrived/$PPID 2>/dev/null; then
  /bin/dd if=go bs=1 count=1 2>/dev/null
fi
exit 1)");
  // Stays in its bring-up a little, so that one overlapping it is caught.
  tools.AddScript("awg-quick", inMarks + R"([ "$1" = up ] || exit 0
/bin/mkdir busy 2>/dev/null || echo overlap >> overlaps
/bin/grep PrivateKey "$2" >> keys
/bin/sleep 0.2
/bin/rmdir busy 2>/dev/null
exit 0)");
  // Held open for reading and writing, the FIFO never blocks an open; each
  // waiting run reads one byte of the kRuns written once all have arrived.
  const int go = ::open((marks.path() + "/go").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(go, 0);
  const testsupport::Environment env = {{"PATH", tools.BinDir() + ":/usr/bin:/bin"}};

  std::vector<std::future<ProgramResult>> runs;
  for (int i = 0; i < kRuns; ++i) {
    runs.push_back(std::async(std::launch::async, [this, &env] { return Run({"connect"}, env); }));
  }
  for (int waited = 0; marks.List("arrived").size() < kRuns && waited < 6000; ++waited) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(marks.List("arrived").size(), size_t{kRuns});
  EXPECT_EQ(::write(go, std::string(kRuns, 'g').data(), kRuns), kRuns);
  for (auto& run : runs) {
    ProgramResult result = run.get();
    EXPECT_EQ(result.exitStatus, 0) << result.err;
  }

  EXPECT_FALSE(marks.Exists("overlaps")) << marks.ReadFile("overlaps");
  const std::string key = state_.ReadFile(kKey);
  auto publicKey = keys::PublicKey(key);
  ASSERT_TRUE(publicKey.has_value()) << key;
  std::string want;
  for (int i = 0; i < kRuns; ++i) want += "PrivateKey = " + key + "\n";
  EXPECT_EQ(marks.ReadFile("keys"), want);
  for (const auto& request : service.server.requests()) {
    if (request.method == "POST" && request.path == "/api/customer/v1/devices") {
      EXPECT_NE(request.body.find("\"public_key\":\"" + *publicKey + "\""), std::string::npos) << request.body;
    }
  }
}

}  // namespace
