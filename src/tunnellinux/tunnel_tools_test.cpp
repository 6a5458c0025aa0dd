// The controller with the real runner against the fake tools on PATH.
#include <gtest/gtest.h>
#include <unistd.h>

#include "support/fake_tools.h"
#include "support/test_env.h"
#include "tunnellinux/controller.h"

namespace tunnellinux {
namespace {

using testsupport::FakeTools;
using testsupport::ToolResult;

// Each controller pairs the real OSRunner with the temporary directory as its config dir and
// always reports non-root, so every privileged run goes through sudo or pkexec.
class TunnelToolsTest : public ::testing::Test {
 protected:
  Controller controller(const std::string& mode = "terminal") {
    return Controller(mode, std::make_shared<OSRunner>(), dir.path(), [] { return false; });
  }

  testsupport::TempDir dir;
  std::string configFile = dir.path() + "/quorvel0.conf";
};

// In Calls, each elevated run appears as the elevator's line followed by the awg-quick line it
// started, while Status calls awg show directly. Once the file exists, teardowns name its path.
TEST_F(TunnelToolsTest, ConnectStatusDisconnect) {
  FakeTools tools;
  Controller c = controller();
  EXPECT_EQ(c.Status("quorvel0").first, "Disconnected");
  ASSERT_TRUE(c.Connect("quorvel0", "[Interface]\nPrivateKey = k").has_value());
  // What the fake awg-quick received, including the newline Connect appends.
  EXPECT_EQ(tools.UpConfig(), "[Interface]\nPrivateKey = k\n");
  EXPECT_EQ(c.Status("quorvel0").first, "Connected");
  ASSERT_TRUE(c.Disconnect("quorvel0").has_value());
  EXPECT_EQ(c.Status("quorvel0").first, "Disconnected");
  // Taking down a tunnel that is not up: the tool's complaint means success.
  ASSERT_TRUE(c.Disconnect("quorvel0").has_value());

  EXPECT_EQ(tools.Calls(), (std::vector<std::string>{
                               "awg show quorvel0",
                               "sudo awg-quick up " + configFile,
                               "awg-quick up " + configFile,
                               "awg show quorvel0",
                               "sudo awg-quick down " + configFile,
                               "awg-quick down " + configFile,
                               "awg show quorvel0",
                               "sudo awg-quick down " + configFile,
                               "awg-quick down " + configFile,
                           }));
}

TEST_F(TunnelToolsTest, GraphicalModeUsesPkexecWhenPresent) {
  FakeTools tools;
  ASSERT_TRUE(controller("graphical").Connect("quorvel0", "x").has_value());
  tools.Uninstall("pkexec");
  ASSERT_TRUE(controller("graphical").Disconnect("quorvel0").has_value());
  EXPECT_EQ(tools.Calls(), (std::vector<std::string>{
                               "pkexec awg-quick up " + configFile,
                               "awg-quick up " + configFile,
                               "sudo awg-quick down " + configFile,
                               "awg-quick down " + configFile,
                           }));
}

// The message joins the command line, the exit status and both output streams in write order, with
// the trailing newline trimmed; the fake tunnel must stay down.
TEST_F(TunnelToolsTest, FailedBringUpReportsCommandAndOutput) {
  FakeTools tools;
  tools.SetResult("awg-quick", ToolResult{1, "[#] ip link add quorvel0\n", "Line unrecognized: `Foo'\n"});
  base::Status status = controller().Connect("quorvel0", "Foo = 1");
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().message(), "sudo awg-quick up " + configFile +
                                          " failed: exit status 1: [#] ip link add quorvel0\nLine unrecognized: `Foo'");
  EXPECT_FALSE(tools.TunnelUp());
}

// With sudo absent, the failure comes from the lookup inside Run, before any process starts. The
// cause is the lookup error alone, and the tools record no call.
TEST_F(TunnelToolsTest, MissingSudo) {
  FakeTools tools({"awg", "awg-quick"});
  const std::string notFound = "exec: \"sudo\": executable file not found in $PATH";
  for (bool up : {true, false}) {
    base::Status status = up ? controller().Connect("quorvel0", "x") : controller().Disconnect("quorvel0");
    ASSERT_FALSE(status.has_value());
    EXPECT_EQ(status.error().message(),
              std::string("sudo awg-quick ") + (up ? "up" : "down") + " " + configFile + " failed: " + notFound);
    ASSERT_NE(status.error().cause(), nullptr);
    EXPECT_EQ(status.error().cause()->message(), notFound);
  }
  EXPECT_TRUE(tools.Calls().empty());
}

// A missing awg reads as "Disconnected" with no error, even while the fake tunnel is up.
TEST_F(TunnelToolsTest, MissingAwgMeansDisconnected) {
  FakeTools tools({"awg-quick", "sudo"});
  tools.SetTunnelUp(true);
  auto [status, error] = controller().Status("quorvel0");
  EXPECT_EQ(status, "Disconnected");
  EXPECT_TRUE(error.has_value());
}

// NewController stores files under XDG_CONFIG_HOME and decides elevation from the effective uid,
// so the expected calls depend on who runs the test.
TEST(NewControllerTest, UsesTheStateDirectoryAndTheEffectiveUser) {
  FakeTools tools;
  testsupport::TempDir dir;
  testsupport::ScopedEnv config("XDG_CONFIG_HOME", dir.path());
  auto controller = NewController("terminal");
  ASSERT_TRUE(controller->Connect("quorvel0", "x").has_value());
  const std::string up = "awg-quick up " + dir.path() + "/Quorvel/quorvel0.conf";
  if (::geteuid() == 0) {
    EXPECT_EQ(tools.Calls(), std::vector<std::string>{up});
  } else {
    EXPECT_EQ(tools.Calls(), (std::vector<std::string>{"sudo " + up, up}));
  }
  EXPECT_EQ(controller->Status("quorvel0").first, "Connected");
}

}  // namespace
}  // namespace tunnellinux
