// The API token, the account password and the tunnel private key, followed
// through every command and its failures: they must never show up in the
// program's output, in the arguments of the programs it starts, or in any
// file but the one meant to hold them, and those files must stay private
// whatever the umask.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>

#include "fake_tools.h"
#include "program.h"
#include "test_env.h"

namespace {

using testsupport::ProgramResult;

const std::string kPassword = "Pw-9f41c7-right-horse";
const std::string kWrongPassword = "Pw-3be0d2-wrong-horse";
const std::string kEmail = "demo@quorvel.test";

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class SecretsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bin_ = testsupport::BuiltProgram("QUORVEL_BIN");
    if (bin_.empty()) GTEST_SKIP() << "QUORVEL_BIN is not set (run through ctest)";
  }
  std::string bin_;
};

TEST_F(SecretsTest, NeverLeakWhateverTheCommandOrOutcome) {
  for (mode_t umask : {mode_t{0000}, mode_t{0077}}) {
    SCOPED_TRACE("umask " + std::to_string(umask));
    // The program's configuration, home and temporary directories all sit
    // under one root, and every file under it is searched. The configuration
    // directory does not exist yet: the program makes it, private too.
    testsupport::TempDir root;
    for (const char* dir : {"home", "tmp"}) std::filesystem::create_directory(root.path() + "/" + dir);
    const std::string configDir = root.path() + "/config/xdg";
    const std::string stateDir = configDir + "/Quorvel";
    const std::string tokenFile = stateDir + "/secrets/YXV0aF90b2tlbg.secret";
    const std::string keyFile = stateDir + "/secrets/cHJpdmF0ZV9rZXk.secret";
    const std::string confFile = stateDir + "/quorvel0.conf";

    auto service = std::make_unique<testsupport::DevService>(std::vector<std::string>{"--password", kPassword});
    if (!service->ok()) GTEST_SKIP() << "QUORVEL_DEVSERVICE is not set or did not start";
    const std::string url = service->url();
    testsupport::FakeTools tools({"awg", "awg-quick", "sudo"}, testsupport::FakeTools::SearchPath::kFakesAndSystem);
    const testsupport::ToolResult failing{1, "", "RTNETLINK answers: Operation not permitted\n"};
    const auto breakKey = [&] { std::ofstream(keyFile, std::ios::app) << "\n"; };
    const auto goOffline = [&] {
      tools.SetResult("awg-quick", {});
      service.reset();
    };

    struct Step {
      const char* name;
      std::vector<std::string> args;
      std::optional<std::string> passwordVariable;
      int exitStatus;
      std::function<void()> before = [] {};
    };
    const std::vector<Step> steps = {
        {"wrong password", {"signin", "--server", url, "--email", kEmail, "--password", kWrongPassword}, {}, 1},
        {"wrong password from the environment", {"signin", "--server", url, "--email", kEmail}, kWrongPassword, 1},
        {"signin", {"signin", "--server", url, "--email", kEmail, "--password", kPassword}, {}, 0},
        {"status", {"status"}, {}, 0},
        {"nodes", {"nodes"}, {}, 0},
        {"select-node", {"select-node", "2"}, {}, 0},
        {"connect", {"connect"}, {}, 0},
        {"connect with failing awg-quick", {"connect"}, {}, 1, [&] { tools.SetResult("awg-quick", failing); }},
        {"disconnect", {"disconnect"}, {}, 0, [&] { tools.SetResult("awg-quick", {}); }},
        {"signin from the environment", {"signin", "--server", url, "--email", kEmail}, kPassword, 0},
        {"connect again", {"connect"}, {}, 0},
        // The key still reads as a key, so the refusal comes late, from the
        // configuration text, with the key at hand.
        {"connect with a key that ends in a line feed", {"connect"}, {}, 1, breakKey},
        {"disconnect with failing awg-quick", {"disconnect"}, {}, 1, [&] { tools.SetResult("awg-quick", failing); }},
        {"status offline", {"status"}, {}, 0, goOffline},
        {"nodes offline", {"nodes"}, {}, 1},
        {"select-node offline", {"select-node", "2"}, {}, 1},
        {"connect offline", {"connect"}, {}, 1},
        {"disconnect offline", {"disconnect"}, {}, 1},
        {"signin offline", {"signin", "--server", url, "--email", kEmail}, kPassword, 1},
        {"signout offline", {"signout"}, {}, 0},
    };

    std::set<std::string> tokens;
    std::set<std::string> keys;
    std::vector<std::pair<std::string, ProgramResult>> results;
    const mode_t oldUmask = ::umask(umask);
    for (const Step& step : steps) {
      SCOPED_TRACE(step.name);
      step.before();
      ProgramResult result = testsupport::RunQuorvel(bin_, configDir, step.args,
                                                     {{"HOME", root.path() + "/home"},
                                                      {"TMPDIR", root.path() + "/tmp"},
                                                      {"PATH", tools.BinDir() + ":/usr/bin:/bin"},
                                                      {"QUORVEL_PASSWORD", step.passwordVariable}});
      EXPECT_EQ(result.exitStatus, step.exitStatus) << result.err;
      results.emplace_back(step.name, result);
      if (std::filesystem::exists(tokenFile)) tokens.insert(ReadAll(tokenFile));
      if (std::filesystem::exists(keyFile)) {
        std::string key = ReadAll(keyFile);
        if (!key.empty() && key.back() == '\n') key.pop_back();
        keys.insert(key);
      }

      // Each secret only where it belongs; every state file private.
      for (const auto& entry : std::filesystem::recursive_directory_iterator(root.path())) {
        const std::string path = entry.path().string();
        struct stat st {};
        ASSERT_EQ(::lstat(path.c_str(), &st), 0);
        if (path.rfind(root.path() + "/config", 0) == 0) {
          EXPECT_EQ(st.st_mode & 07777, S_ISDIR(st.st_mode) ? 0700u : 0600u) << path;
        }
        if (!S_ISREG(st.st_mode)) continue;
        const std::string text = ReadAll(path);
        for (const std::string& password : {kPassword, kWrongPassword}) {
          EXPECT_EQ(text.find(password), std::string::npos) << "password in " << path;
        }
        for (const std::string& token : tokens) {
          if (path == tokenFile) continue;
          EXPECT_EQ(text.find(token), std::string::npos) << "token in " << path;
        }
        for (const std::string& key : keys) {
          if (path == keyFile || path == confFile) continue;
          EXPECT_EQ(text.find(key), std::string::npos) << "key in " << path;
        }
      }
    }
    ::umask(oldUmask);

    // Every token was real and every key made; the tokens differ per sign-in.
    ASSERT_EQ(tokens.size(), 2u);
    ASSERT_EQ(keys.size(), 1u);
    for (const std::string& token : tokens) ASSERT_GE(token.size(), 16u);
    ASSERT_EQ(keys.begin()->size(), 44u);
    std::vector<std::string> secrets(tokens.begin(), tokens.end());
    secrets.insert(secrets.end(), {*keys.begin(), kPassword, kWrongPassword});
    for (const std::string& secret : secrets) {
      for (const auto& [name, result] : results) {
        EXPECT_EQ(result.out.find(secret), std::string::npos) << name << " printed a secret: " << result.out;
        EXPECT_EQ(result.err.find(secret), std::string::npos) << name << " printed a secret: " << result.err;
      }
      for (const std::string& call : tools.Calls()) {
        EXPECT_EQ(call.find(secret), std::string::npos) << "in the arguments of " << call;
      }
    }
    // The private key did reach awg-quick, through the file alone.
    EXPECT_NE(tools.UpConfig().find("PrivateKey = " + *keys.begin()), std::string::npos);
  }
}

}  // namespace
