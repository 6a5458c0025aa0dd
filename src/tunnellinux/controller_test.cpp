/*
 * Tests the Linux tunnel controller against a fake command runner that never starts a process. The
 * tests cover name validation, how privileged commands are elevated, how status is read from awg,
 * and how connect and disconnect write the configuration, take the directory lock and refuse
 * unsafe directories. FakeRunner reports a program as found only if it is in `installed`, and logs
 * each lookup and each run as one space-joined command line. It fails any run whose program name
 * is a key of `failures`. ConnectTest builds a fresh controller per call over one temporary state
 * directory, so files, the lock and the runner's logs carry over between calls within a test.
 */
#include "tunnellinux/controller.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>

#include "fsutil/fsutil.h"
#include "support/test_env.h"
#include "tunnellinux/command_error.h"

namespace tunnellinux {
namespace {

// Knows a set of installed programs, records every lookup and run, and
// fails the runs of the programs it is told to.
class FakeRunner : public CommandRunner {
 public:
  // Program names LookPath finds; any other name fails with the same not-found message the real
  // runner produces.
  std::set<std::string> installed;
  // Keyed by the program name as passed to Run, e.g. "sudo" for an elevated run, not by the full
  // command line; a matching run returns this error together with the output "output".
  std::map<std::string, base::Error> failures;
  std::vector<std::string> lookups;
  // Each run is stored as the name followed by its arguments, separated by single spaces, e.g.
  // "sudo awg-quick up /c/q.conf", so tests compare whole command lines.
  std::vector<std::string> runs;
  // Runs at the start of every run, e.g. to look at the tunnel lock.
  std::function<void()> onRun;

  base::Result<std::string> LookPath(const std::string& file) override {
    lookups.push_back(file);
    if (installed.count(file) == 0) return base::Fail("exec: \"" + file + "\": executable file not found in $PATH");
    return "/usr/bin/" + file;
  }

  std::pair<std::string, base::Status> Run(const std::string& name, const std::vector<std::string>& args) override {
    // The hook fires before the run is recorded or failed, so it sees whatever the controller
    // holds while the command would be running.
    if (onRun) onRun();
    runs.push_back(name);
    for (const std::string& arg : args) runs.back() += " " + arg;
    if (auto failure = failures.find(name); failure != failures.end()) {
      return {"output", base::Fail(failure->second)};
    }
    return {"output", {}};
  }
};

// Builds an error shaped like a real failed command with exit status 1. The name may carry
// arguments ("sudo awg-quick up") because no args are passed separately. Tests expect messages of
// the form "<name> failed: exit status 1: <output>".
base::Error failedRun(const std::string& name, const std::string& output) {
  return commandError(name, {}, output, base::Error("exit status 1"));
}

// A name must be non-empty and at most 15 bytes: "abcdefghijklmno" passes, and any 16-byte name is
// "too long". Length is checked before characters, so "abcdefg/ijklmnop" reports length, not
// invalidity. The escaped-byte names sit either side of the limit at 14 and 16 bytes. Among short
// names, only those containing a slash or backslash, and exactly "." or "..", are refused; "...",
// dots inside a name and spaces pass.
TEST(ValidateTunnelNameTest, Names) {
  struct Case {
    std::string name;
    std::string want;  // "" for a valid name
  } cases[] = {
      {"quorvel0", ""},
      {"", "tunnel name is required"},
      {"abcdefghijklmno", ""},
      {"abcdefghijklmnop", R"(Linux tunnel name "abcdefghijklmnop" is too long)"},
      {"abcdefg/ijklmnop", R"(Linux tunnel name "abcdefg/ijklmnop" is too long)"},
      {"bad\tname-1234567", R"(Linux tunnel name "bad\tname-1234567" is too long)"},
      {"\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", ""},
      {"\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9",
       "Linux tunnel name \"\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\" is too long"},
      {"a/b", R"(invalid Linux tunnel name "a/b")"},
      {"/", R"(invalid Linux tunnel name "/")"},
      {"a\\b", R"(invalid Linux tunnel name "a\\b")"},
      {".", R"(invalid Linux tunnel name ".")"},
      {"..", R"(invalid Linux tunnel name "..")"},
      {"...", ""},
      {"a.b", ""},
      {"a b", ""},
  };
  for (const auto& c : cases) {
    base::Status status = validateTunnelName(c.name);
    if (c.want.empty()) {
      // On an unexpected failure, the name and message are printed so the broken case can be
      // identified.
      EXPECT_TRUE(status.has_value()) << c.name << ": " << status.error().message();
    } else {
      ASSERT_FALSE(status.has_value()) << c.name;
      EXPECT_EQ(status.error().message(), c.want);
    }
  }
}

// Root runs the command directly. A non-root run uses pkexec only when the mode is exactly
// "graphical" and pkexec is found; otherwise it prefixes sudo. Only that graphical non-root case
// looks up pkexec, and sudo is prefixed without any lookup. Mode matching is exact, so "Graphical"
// and "graphical " fall back to sudo.
TEST(RunPrivilegedTest, Elevation) {
  struct Case {
    bool root;
    std::string mode;
    bool pkexecInstalled;
    std::string wantRun;
    std::vector<std::string> wantLookups;
  } cases[] = {
      {true, "terminal", true, "awg-quick up /c/q.conf", {}},
      {true, "graphical", true, "awg-quick up /c/q.conf", {}},
      {false, "graphical", true, "pkexec awg-quick up /c/q.conf", {"pkexec"}},
      {false, "graphical", false, "sudo awg-quick up /c/q.conf", {"pkexec"}},
      {false, "Graphical", true, "sudo awg-quick up /c/q.conf", {}},
      {false, "graphical ", true, "sudo awg-quick up /c/q.conf", {}},
      {false, "terminal", true, "sudo awg-quick up /c/q.conf", {}},
      {false, "", true, "sudo awg-quick up /c/q.conf", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE((c.root ? "root, " : "user, ") + c.mode + (c.pkexecInstalled ? ", pkexec" : ""));
    auto runner = std::make_shared<FakeRunner>();
    if (c.pkexecInstalled) runner->installed.insert("pkexec");
    int rootQuestions = 0;
    Controller controller(c.mode, runner, "/c", [&] {
      ++rootQuestions;
      return c.root;
    });
    EXPECT_TRUE(controller.runPrivileged("awg-quick", {"up", "/c/q.conf"}).has_value());
    EXPECT_EQ(runner->runs, std::vector<std::string>{c.wantRun});
    EXPECT_EQ(runner->lookups, c.wantLookups);
    // One runPrivileged call must ask the root callback exactly once, even when a pkexec lookup
    // also happens.
    EXPECT_EQ(rootQuestions, 1);
  }
}

// The elevating program's failure comes back exactly as the runner built it; runPrivileged adds no
// wrapping of its own.
TEST(RunPrivilegedTest, ReturnsTheRunErrorUnchanged) {
  auto runner = std::make_shared<FakeRunner>();
  runner->failures.emplace("sudo", failedRun("sudo", "a password is required"));
  Controller controller("terminal", runner, "/c", [] { return false; });
  base::Status status = controller.runPrivileged("awg-quick", {"down", "quorvel0"});
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().message(), "sudo failed: exit status 1: a password is required");
}

// Status never elevates: awg show runs as the bare program both as root and as user. An invalid
// name gives "Unknown" with the validation error. A missing awg, or a failing awg show, gives
// "Disconnected" with no error. Only a successful show gives "Connected".
TEST(StatusTest, AsksAwgWithoutElevation) {
  struct Case {
    std::string name;
    bool awgInstalled;
    bool awgFails;
    std::string wantStatus;
    std::string wantError;
    std::vector<std::string> wantRuns;
  } cases[] = {
      {"", true, false, "Unknown", "tunnel name is required", {}},
      {"..", true, false, "Unknown", R"(invalid Linux tunnel name "..")", {}},
      {"quorvel0", false, false, "Disconnected", "", {}},
      {"quorvel0", true, true, "Disconnected", "", {"awg show quorvel0"}},
      {"quorvel0", true, false, "Connected", "", {"awg show quorvel0"}},
  };
  for (const auto& c : cases) {
    for (bool root : {false, true}) {
      SCOPED_TRACE(c.name + (root ? " as root" : " as user") + (c.awgInstalled ? "" : ", no awg"));
      auto runner = std::make_shared<FakeRunner>();
      // pkexec and sudo are both findable, so any elevation Status attempted would show up in
      // runs.
      runner->installed = {"pkexec", "sudo"};
      if (c.awgInstalled) runner->installed.insert("awg");
      if (c.awgFails) runner->failures.emplace("awg", failedRun("awg", "Unable to access interface"));
      Controller controller("graphical", runner, "/c", [root] { return root; });
      auto [status, error] = controller.Status(c.name);
      EXPECT_EQ(status, c.wantStatus);
      // An empty wantError means the call must succeed.
      EXPECT_EQ(error.has_value() ? "" : error.error().message(), c.wantError);
      EXPECT_EQ(runner->runs, c.wantRuns);
      if (!c.wantError.empty()) {
        // Name validation happens before awg is even looked up.
        EXPECT_TRUE(runner->lookups.empty());
      }
    }
  }
}

class ConnectTest : public ::testing::Test {
 protected:
  // Only awg and awg-quick are findable. sudo is not, but the fake Run never looks it up, so
  // elevated runs still succeed.
  ConnectTest() { runner->installed = {"awg", "awg-quick"}; }
  // The fifth argument is a zero duration. With the lock held elsewhere,
  // BringUpAndTearDownTakeTurns expects an immediate refusal. Each call builds a new controller
  // that shares the runner and the directory.
  Controller controller(bool root = false) {
    return Controller(
        "terminal", runner, configDir, [root] { return root; }, std::chrono::milliseconds(0));
  }
  // Whether a run could take the tunnel lock now.
  bool TunnelLockFree() const {
    // An outer error, or an empty inner value meaning someone else holds the lock, both count as
    // not free. A lock that was taken is released on return.
    auto lock = fsutil::LockDirectory(configDir, std::chrono::milliseconds(0));
    return lock.has_value() && lock->has_value();
  }

  testsupport::TempDir dir;
  // The state directory is a subdirectory that does not exist yet, so tests can check whether the
  // controller creates it.
  std::string configDir = dir.path() + "/state";
  std::string configFile = configDir + "/quorvel0.conf";
  std::shared_ptr<FakeRunner> runner = std::make_shared<FakeRunner>();
};

// Connect stores the text with a newline appended and runs awg-quick up on the file path. The run
// carries a sudo prefix only when the callback says the user is not root.
TEST_F(ConnectTest, WritesTheFileAndBringsTheTunnelUp) {
  for (bool root : {false, true}) {
    runner->runs.clear();
    base::Status status = controller(root).Connect("quorvel0", "[Interface]\nPrivateKey = secret");
    ASSERT_TRUE(status.has_value()) << status.error().message();
    EXPECT_EQ(fsutil::ReadFile(configFile).value_or(""), "[Interface]\nPrivateKey = secret\n");
    const std::string want = (root ? "" : "sudo ") + std::string("awg-quick up ") + configFile;
    EXPECT_EQ(runner->runs, std::vector<std::string>{want});
  }
}

// The awg-quick check and name validation both come before the directory is created. Connect and
// Disconnect fail with the same message, run nothing and leave configDir absent.
TEST_F(ConnectTest, RefusesBeforeWritingAnything) {
  struct Case {
    std::string name;
    bool awgQuick;
    std::string want;
  } cases[] = {
      {"quorvel0", false, "awg-quick is required; install AmneziaWG tools before connecting"},
      {"", true, "tunnel name is required"},
      {"a/b", true, R"(invalid Linux tunnel name "a/b")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // awg-quick is removed only for the first case and put back at the end of each iteration.
    if (!c.awgQuick) runner->installed.erase("awg-quick");
    for (base::Status status : {controller().Connect(c.name, "[Interface]\n"), controller().Disconnect(c.name)}) {
      ASSERT_FALSE(status.has_value());
      EXPECT_EQ(status.error().message(), c.want);
    }
    EXPECT_TRUE(runner->runs.empty());
    EXPECT_FALSE(std::filesystem::exists(configDir));
    runner->installed.insert("awg-quick");
  }
}

// A failed bring-up leaves the new text on disk in place of the old one; Connect does not restore
// the previous file.
TEST_F(ConnectTest, FailedBringUpKeepsTheNewFile) {
  dir.WriteFile("state/quorvel0.conf", "old\n");
  // The failure is keyed on "sudo" because that is the program of a non-root run; the name string
  // only shapes the message.
  runner->failures.emplace("sudo", failedRun("sudo awg-quick up", "Line unrecognized"));
  base::Status status = controller().Connect("quorvel0", "new");
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().message(), "sudo awg-quick up failed: exit status 1: Line unrecognized");
  EXPECT_EQ(fsutil::ReadFile(configFile).value_or(""), "new\n");
}

// With no file present, Disconnect hands awg-quick the bare tunnel name; once the file exists it
// hands over the path. The file survives the teardown.
TEST_F(ConnectTest, DisconnectTargetsTheFileOrTheBareName) {
  EXPECT_TRUE(controller().Disconnect("quorvel0").has_value());
  dir.WriteFile("state/quorvel0.conf", "[Interface]\n");
  EXPECT_TRUE(controller(true).Disconnect("quorvel0").has_value());
  EXPECT_EQ(runner->runs, (std::vector<std::string>{"sudo awg-quick down quorvel0", "awg-quick down " + configFile}));
  EXPECT_TRUE(std::filesystem::exists(configFile));
}

TEST_F(ConnectTest, DisconnectUsesThePathWhenItCannotBeQueried) {
  // A link pointing at itself cannot be followed ("too many levels of
  // symbolic links"), whatever the user's rights.
  std::filesystem::create_directories(configDir);
  // configFile becomes a link to itself, so querying it fails; Disconnect must then fall back to
  // the path, not the bare name.
  std::filesystem::create_symlink(configFile, configFile);
  EXPECT_TRUE(controller().Disconnect("quorvel0").has_value());
  EXPECT_EQ(runner->runs, std::vector<std::string>{"sudo awg-quick down " + configFile});
}

// A failure whose text says the interface is not a WireGuard interface, in any letter case, counts
// as a successful teardown. Any other failure is returned unchanged.
TEST_F(ConnectTest, DisconnectOfATunnelThatIsNotUpSucceeds) {
  runner->failures.emplace("sudo", failedRun("sudo", "awg-quick: `quorvel0' IS NOT A WIREGUARD INTERFACE"));
  EXPECT_TRUE(controller().Disconnect("quorvel0").has_value());

  runner->failures.clear();
  runner->failures.emplace("sudo", failedRun("sudo", "sudo: a password is required"));
  base::Status status = controller().Disconnect("quorvel0");
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().message(), "sudo failed: exit status 1: sudo: a password is required");
}

// Runs side by side take turns: the lock on the configuration directory is
// held from the write to the end of awg-quick, and a run that cannot get it
// says so in one line without writing or running anything.
TEST_F(ConnectTest, BringUpAndTearDownTakeTurns) {
  // One entry per run, written by onRun before the run; false means the controller held the lock
  // at that moment.
  std::vector<bool> lockFreeDuringRuns;
  runner->onRun = [&] { lockFreeDuringRuns.push_back(TunnelLockFree()); };
  ASSERT_TRUE(controller().Connect("quorvel0", "first").has_value());
  ASSERT_TRUE(controller().Disconnect("quorvel0").has_value());
  EXPECT_EQ(lockFreeDuringRuns, (std::vector<bool>{false, false}));
  EXPECT_TRUE(TunnelLockFree());

  runner->runs.clear();
  // Holds the lock from outside the controller for the rest of the test, so both calls below must
  // be refused.
  auto other = fsutil::LockDirectory(configDir);
  ASSERT_TRUE(other.has_value());
  for (base::Status status : {controller().Connect("quorvel0", "second"), controller().Disconnect("quorvel0")}) {
    ASSERT_FALSE(status.has_value());
    EXPECT_EQ(status.error().message(),
              "another quorvel command is bringing the tunnel up or down; try again once it has finished");
  }
  EXPECT_TRUE(runner->runs.empty());
  // The refused Connect did not overwrite the text written by the first one.
  EXPECT_EQ(fsutil::ReadFile(configFile).value_or(""), "first\n");
}

// awg-quick runs the file's hook lines as root: a directory where another
// user could swap the file is refused before anything is written or run.
TEST_F(ConnectTest, RefusesADirectoryOthersCanWrite) {
  dir.WriteFile("state/quorvel0.conf", "old\n");
  // With a world-writable directory, both calls must fail with a message naming the directory and
  // the chmod command that removes the others' write bit.
  ASSERT_EQ(::chmod(configDir.c_str(), 0777), 0);
  for (base::Status status : {controller().Connect("quorvel0", "new"), controller().Disconnect("quorvel0")}) {
    ASSERT_FALSE(status.has_value());
    EXPECT_EQ(status.error().message(), "directory \"" + configDir +
                                            "\" is writable by other users, who could swap the files in it; fix it "
                                            "with: chmod o-w \"" +
                                            configDir + "\"");
  }
  EXPECT_TRUE(runner->runs.empty());
  EXPECT_EQ(fsutil::ReadFile(configFile).value_or(""), "old\n");

  ASSERT_EQ(::chmod(configDir.c_str(), 0770), 0);  // group-writable is left alone
  EXPECT_TRUE(controller().Connect("quorvel0", "new").has_value());
}

// A bring-up killed mid-write leaves "quorvel0-<n>.conf", a whole private
// key in it; the next one removes it.
TEST_F(ConnectTest, RemovesLeftoverConfigurationTemporaries) {
  // Only leftovers named after this tunnel, "<name>-<n>.conf", are removed; another tunnel's
  // leftover stays.
  dir.WriteFile("state/quorvel0-3141.conf", "[Interface]\nPrivateKey = old\n");
  dir.WriteFile("state/other-3141.conf", "");
  ASSERT_TRUE(controller().Connect("quorvel0", "new").has_value());
  EXPECT_EQ(dir.List("state"), (std::vector<std::string>{"other-3141.conf", "quorvel0.conf"}));
}

// An empty config dir makes the controller use a directory under XDG_CONFIG_HOME. Even a
// Disconnect creates it, with owner-only read, write and execute rights (0700). No file exists
// there, so the bare name is used.
TEST_F(ConnectTest, EmptyConfigDirCreatesTheStateDirectoryOnDisconnect) {
  testsupport::ScopedEnv config("XDG_CONFIG_HOME", dir.path() + "/xdg");
  Controller stateController("terminal", runner, "", [] { return false; });
  EXPECT_TRUE(stateController.Disconnect("quorvel0").has_value());
  EXPECT_EQ(std::filesystem::status(dir.path() + "/xdg/Quorvel").permissions(), std::filesystem::perms::owner_all);
  EXPECT_EQ(runner->runs, std::vector<std::string>{"sudo awg-quick down quorvel0"});
}

// Detection ignores letter case and needs each phrase on one line: the split "not a
// wireguard\ninterface" does not match. Permission errors and missing-file errors are not treated
// as an inactive tunnel.
TEST(InactiveTunnelErrorTest, Phrases) {
  struct Case {
    std::string message;
    bool want;
  } cases[] = {
      {"awg-quick: `quorvel0' is not a WireGuard interface", true},
      {"NOT AN AMNEZIAWG INTERFACE", true},
      {"Cannot find device: Device Does Not Exist", true},
      {"ip: No Such Device", true},
      {"exit status 1: RTNETLINK answers: Operation not permitted", false},
      {"no such file or directory", false},
      {"not a wireguard\ninterface", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(inactiveTunnelError(base::Fail(c.message)), c.want) << c.message;
  }
  // A success is never an inactive-tunnel error.
  EXPECT_FALSE(inactiveTunnelError({}));
  // The whole message counts, the command line included.
  EXPECT_TRUE(inactiveTunnelError(base::Fail(
      commandError("sudo", {"awg-quick", "down", "/home/No Such Device/q.conf"}, "", base::Error("exit status 1")))));
}

}  // namespace
}  // namespace tunnellinux
