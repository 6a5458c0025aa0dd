/*
 * Runs OSRunner against real processes: small shell scripts that FakeTools makes reachable by
 * name, plus /bin/sh. The tests pin down how a child is started: output merged in write order,
 * empty stdin, only the three standard descriptors, arguments passed without a shell, and the
 * environment minus one variable. They also check how exit codes, signals and lookup or spawn
 * failures turn into error messages with a separate cause, and how LookPath walks PATH.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "support/fake_tools.h"
#include "support/test_env.h"
#include "tunnellinux/controller.h"

namespace tunnellinux {
namespace {

using testsupport::FakeTools;

// stdout and stderr share one pipe, so err1 lands between out1 and out2. The read reaching
// end-of-file shows that stdin is empty.
TEST(OSRunnerTest, CombinesOutputInOrderWithEmptyStdin) {
  FakeTools tools(std::vector<std::string>{});
  tools.AddScript("talk",
                  "printf 'out1\\n'; printf 'err1\\n' >&2; printf 'out2\\n'\n"
                  "if read line; then echo \"stdin: $line\"; else echo 'stdin empty'; fi");
  auto [output, status] = OSRunner().Run("talk", {});
  EXPECT_TRUE(status.has_value());
  EXPECT_EQ(output, "out1\nerr1\nout2\nstdin empty\n");
}

// A descriptor the parent holds without close-on-exec (as libcurl's
// connection to the service is) must not reach the child.
TEST(OSRunnerTest, ChildInheritsOnlyStandardStreams) {
  // Opened without O_CLOEXEC, so only the runner's own closing keeps it from the child; the check
  // against 3 ensures it is not a standard stream.
  const int leaked = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 3);
  OSRunner runner;
  const std::string fd = std::to_string(leaked);
  // $$ is the shell's own pid, so /proc/$$/fd lists the child's descriptors. The leaked number
  // must be absent, while fd 2 must be present.
  auto [output, result] = runner.Run("/bin/sh", {"-c", "test ! -e /proc/$$/fd/" + fd + " && test -e /proc/$$/fd/2"});
  ::close(leaked);
  EXPECT_TRUE(result.has_value()) << result.error().message();
}

TEST(OSRunnerTest, PassesArgumentsWithoutShell) {
  FakeTools tools(std::vector<std::string>{});
  tools.AddScript("args", "for a in \"$@\"; do printf '[%s]' \"$a\"; done");
  // Each argument reaches the script unchanged: no expansion, splitting or globbing, and the empty
  // string stays one argument.
  auto [output, status] = OSRunner().Run("args", {"$HOME", "a;b", "*", "", "two words"});
  EXPECT_TRUE(status.has_value());
  EXPECT_EQ(output, "[$HOME][a;b][*][][two words]");
}

// The children see the environment, except the sign-in password.
TEST(OSRunnerTest, ChildEnvironmentLacksOnlyThePassword) {
  testsupport::ScopedEnv password("QUORVEL_PASSWORD", "hunter2-secret");
  testsupport::ScopedEnv other("QUORVEL_OTHER", "kept");
  auto [output, status] = OSRunner().Run("/bin/sh", {"-c", "echo \"${QUORVEL_PASSWORD-unset} $QUORVEL_OTHER\""});
  EXPECT_TRUE(status.has_value());
  EXPECT_EQ(output, "unset kept\n");
}

// The message is "<name args> failed: <cause>". When the output has content after trimming
// surrounding whitespace, ": " and that trimmed output follow; e.g. "  oops\nmore\n\n" becomes
// "oops\nmore", and the blank output is dropped. The cause is kept as a separate error. Signals
// read as "signal: killed" or "signal: terminated". A bare name fails at lookup, while a missing
// path with a slash fails at spawn.
TEST(OSRunnerTest, Failures) {
  FakeTools tools(std::vector<std::string>{});
  tools.AddScript("fails", "printf '  oops\\n' >&2; printf 'more\\n\\n'; exit 3");
  tools.AddScript("blank", "printf ' \\n\\t'; exit 1");
  tools.AddScript("killed", "printf 'partial'; kill -KILL $$");
  tools.AddScript("terminated", "kill -TERM $$");
  const std::string notFound = "exec: \"no-such-tool\": executable file not found in $PATH";
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string wantOutput;
    std::string wantCause;
    std::string wantMessage;
  } cases[] = {
      {"fails", {"a", "b c"}, "  oops\nmore\n\n", "exit status 3", "fails a b c failed: exit status 3: oops\nmore"},
      {"blank", {}, " \n\t", "exit status 1", "blank failed: exit status 1"},
      {"killed", {"x"}, "partial", "signal: killed", "killed x failed: signal: killed: partial"},
      {"terminated", {}, "", "signal: terminated", "terminated failed: signal: terminated"},
      {"no-such-tool", {"up"}, "", notFound, "no-such-tool up failed: " + notFound},
      {"/nonexistent/tool",
       {},
       "",
       "fork/exec /nonexistent/tool: no such file or directory",
       "/nonexistent/tool failed: fork/exec /nonexistent/tool: no such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [output, status] = OSRunner().Run(c.name, c.args);
    EXPECT_EQ(output, c.wantOutput);
    ASSERT_FALSE(status.has_value());
    EXPECT_EQ(status.error().message(), c.wantMessage);
    ASSERT_NE(status.error().cause(), nullptr);
    EXPECT_EQ(status.error().cause()->message(), c.wantCause);
  }
}

// A name containing a slash skips the PATH search, so it runs even with PATH empty.
TEST(OSRunnerTest, RunsPathWithSlashWithoutSearch) {
  FakeTools tools(std::vector<std::string>{});
  tools.AddScript("hello", "echo hello");
  testsupport::ScopedEnv emptyPath("PATH", "");
  auto [output, status] = OSRunner().Run(tools.BinDir() + "/hello", {});
  EXPECT_TRUE(status.has_value());
  EXPECT_EQ(output, "hello\n");
}

// The other directory comes first in PATH and holds a non-executable file and a directory, both
// skipped. awg-quick exists in neither directory.
TEST(OSRunnerTest, LookPath) {
  FakeTools tools({"awg"});
  testsupport::TempDir other;
  other.WriteFile("plain", "not a program\n", 0644);
  std::filesystem::create_directory(other.path() + "/folder");
  testsupport::ScopedEnv path("PATH", other.path() + ":" + tools.BinDir());

  OSRunner runner;
  auto found = runner.LookPath("awg");
  ASSERT_TRUE(found.has_value()) << found.error().message();
  EXPECT_EQ(*found, tools.BinDir() + "/awg");

  // A file without execute rights and a directory are passed over.
  for (std::string name : {"plain", "folder", "awg-quick"}) {
    auto missing = runner.LookPath(name);
    ASSERT_FALSE(missing.has_value()) << name;
    EXPECT_EQ(missing.error().message(), "exec: \"" + name + "\": executable file not found in $PATH");
  }
}

// The working directory becomes the bin dir holding awg. A "." element and the empty elements of
// ":" resolve relative to it and are refused. An empty PATH searches nothing.
TEST(OSRunnerTest, LookPathRefusesProgramFoundRelativeToWorkingDirectory) {
  FakeTools tools({"awg"});
  const std::string relative = "exec: \"awg\": cannot run executable found relative to current directory";
  const std::string notFound = "exec: \"awg\": executable file not found in $PATH";
  struct Case {
    std::string path;
    std::string want;
  } cases[] = {{".", relative}, {":", relative}, {"", notFound}};

  const std::string oldDir = std::filesystem::current_path().string();
  ASSERT_EQ(::chdir(tools.BinDir().c_str()), 0);
  // Results are collected first and checked only after changing back, so a failed assertion cannot
  // leave the process in the tools directory.
  std::vector<base::Result<std::string>> results;
  for (const auto& c : cases) {
    testsupport::ScopedEnv searchPath("PATH", c.path);
    results.push_back(OSRunner().LookPath("awg"));
  }
  ASSERT_EQ(::chdir(oldDir.c_str()), 0);
  for (size_t i = 0; i < results.size(); ++i) {
    ASSERT_FALSE(results[i].has_value()) << cases[i].path;
    EXPECT_EQ(results[i].error().message(), cases[i].want) << cases[i].path;
  }
}

}  // namespace
}  // namespace tunnellinux
