// What the built program does with its own state and streams when others
// have been at them: an oversized token from the service, temporaries a
// killed run left behind, state directories other users can write, and
// standard streams that start closed.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/app_test_support.h"
#include "jsonutil/encode.h"
#include "prefs/prefs.h"
#include "program.h"
#include "program_fixture.h"
#include "test_env.h"

namespace {

using testsupport::ProgramResult;

const std::string kPrefs = "Quorvel/preferences.json";
const std::string kToken = "Quorvel/secrets/YXV0aF90b2tlbg.secret";
const std::string kSecrets = "Quorvel/secrets";

class LocalStateTest : public testsupport::ProgramFixture {
 protected:
  void SignedInAt(const std::string& url) {
    state_.WriteFile(kPrefs, prefs::Encode({url, 3}));
    state_.WriteFile(kToken, "tok");
  }
  ProgramResult SignIn(const std::string& url) {
    return Run({"signin", "--server", url, "--email", "ada@example.com", "--password", "pw"});
  }
};

// The token is stored exactly as sent unless the store could not read it
// back, which would stop every later run, "help" and "signout" included.
TEST_F(LocalStateTest, SignInStoresWhatItCanReadBackAndRefusesTheRest) {
  app::testing::FakeService service;
  struct Case {
    std::string name;
    std::string token;
    std::string wantErr;  // empty: stored
  } cases[] = {
      {"empty", "", ""},
      {"spaces", " t o k ", ""},
      {"2 MiB", std::string(size_t{2} << 20, 't'),
       "refusing to store \"auth_token\": its 2097152 bytes are more than the 1048576 a secret may hold\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    state_.WriteFile(kToken, "earlier");
    std::string answer = R"({"token":)";
    jsonutil::AppendString(answer, c.token);
    service.server.On("POST", "/api/customer/v1/session", 200,
                      answer + R"(,"account":{"id":1,"email":"ada@example.com"}})");
    ProgramResult signin = SignIn(service.url());
    if (c.wantErr.empty()) {
      EXPECT_EQ(signin.exitStatus, 0) << signin.err;
      EXPECT_EQ(state_.ReadFile(kToken), c.token);
    } else {
      EXPECT_EQ(signin.exitStatus, 1);
      EXPECT_EQ(signin.err, c.wantErr);
      EXPECT_EQ(state_.ReadFile(kToken), "earlier");
    }
    EXPECT_EQ(state_.List(kSecrets), std::vector<std::string>{"YXV0aF90b2tlbg.secret"});
    EXPECT_EQ(Run({"help"}).exitStatus, 0);
  }
}

// A run killed while writing leaves ".<file>-<n>.tmp" beside the file, the
// token's holding the token. The next save of that file removes it, and
// sign-out removes the token's; what another file left is not theirs.
TEST_F(LocalStateTest, SavesRemoveLeftoverTemporariesOfTheirFile) {
  app::testing::FakeService service;
  SignedInAt(service.url());
  const std::string tokenLeftover = "Quorvel/secrets/.YXV0aF90b2tlbg.secret-2718281828.tmp";
  const std::string prefsLeftover = "Quorvel/.preferences.json-31.tmp";
  const std::string keyLeftover = "Quorvel/secrets/.cHJpdmF0ZV9rZXk.secret-5.tmp";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"signin", "--server", service.url(), "--email", "ada@example.com", "--password", "pw"},
        std::vector<std::string>{"signout"}}) {
    SCOPED_TRACE(args[0]);
    state_.WriteFile(tokenLeftover, "killed-run-token");
    state_.WriteFile(prefsLeftover, "{");
    state_.WriteFile(keyLeftover, "killed-run-key");
    ProgramResult result = Run(args);
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_FALSE(state_.Exists(tokenLeftover));
    EXPECT_FALSE(state_.Exists(prefsLeftover));
    EXPECT_TRUE(state_.Exists(keyLeftover));
  }
}

// Whoever can write the state directory or "secrets" can swap a secret for
// a link to any of the user's files and have it sent as the token: such a
// directory is refused, in one line that says how to fix it. Group-writable
// directories are common and left alone.
TEST_F(LocalStateTest, DirectoriesOthersCanWriteAreRefused) {
  SignedInAt("http://127.0.0.1:1");
  struct Case {
    std::string dir;
    mode_t mode;
    bool refused;
  } cases[] = {
      {"Quorvel", 0777, true}, {"Quorvel", 01777, true}, {"Quorvel", 0775, false},
      {kSecrets, 0777, true},  {kSecrets, 0703, true},   {kSecrets, 0770, false},
  };
  for (const auto& c : cases) {
    const std::string dir = state_.path() + "/" + c.dir;
    SCOPED_TRACE(c.dir + " " + std::to_string(c.mode));
    ASSERT_EQ(::chmod(dir.c_str(), c.mode), 0);
    for (const char* command : {"help", "status", "signout"}) {
      ProgramResult result = Run({command});
      if (c.refused) {
        EXPECT_EQ(result.exitStatus, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "directory \"" + dir +
                                  "\" is writable by other users, who could swap the files in it; fix it with: "
                                  "chmod o-w \"" +
                                  dir + "\"\n");
        EXPECT_EQ(state_.ReadFile(kToken), "tok");
      } else {
        EXPECT_EQ(result.exitStatus, 0) << result.err;
      }
    }
    ASSERT_EQ(::chmod(dir.c_str(), 0700), 0);
    state_.WriteFile(kToken, "tok");
  }
}

// A standard stream that starts closed must not become the descriptor of a
// file or socket the program opens later (libcurl's socketpair took 1 and
// got the node table). Output to a closed stream fails as it does on a full
// device; "status" ignores output errors by design.
TEST_F(LocalStateTest, ClosedStandardStreamsReceiveNothing) {
  app::testing::FakeService service;
  SignedInAt(service.url());
  struct Case {
    std::vector<int> closed;
    std::string command;
    int exitStatus;
    std::string err;
  } cases[] = {
      {{1}, "nodes", 1, "write /dev/stdout: bad file descriptor\n"},
      {{0, 1}, "nodes", 1, "write /dev/stdout: bad file descriptor\n"},
      {{0, 1, 2}, "nodes", 1, ""},
      {{1}, "status", 0, ""},
      {{0}, "nodes", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " with " + std::to_string(c.closed.size()) + " closed");
    ProgramResult result =
        testsupport::RunQuorvel(bin_, state_.path(), {c.command}, {}, testsupport::Outputs::kPipes, c.closed);
    EXPECT_EQ(result.exitStatus, c.exitStatus) << result.err;
    EXPECT_EQ(result.err, c.err);
  }
}

}  // namespace
