/*
 * Tests commandError's message format over names, arguments and outputs with white space around
 * them. It also tests processStateText over wait statuses built by hand for exits, signals and
 * core dumps.
 */
#include "tunnellinux/command_error.h"

#include <gtest/gtest.h>

#include <csignal>

namespace tunnellinux {
namespace {

// Only the ends of the output are trimmed: the inner newline of "first\nsecond" stays, and only
// the trailing \r\n goes.
TEST(CommandErrorTest, Message) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string output;
    std::string want;
  } cases[] = {
      {"sudo",
       {"awg-quick", "up", "/tmp/a b/quorvel0.conf"},
       "\n  Line unrecognized\n\n",
       "sudo awg-quick up /tmp/a b/quorvel0.conf failed: exit status 1: Line unrecognized"},
      {"awg", {}, "first\nsecond\r\n", "awg failed: exit status 1: first\nsecond"},
      {"awg", {"show"}, "", "awg show failed: exit status 1"},
      {"awg", {"show"}, " \t\r\n", "awg show failed: exit status 1"},
      // U+00A0 and U+3000 count as white space at the ends.
      {"awg", {}, "\xc2\xa0x\xe3\x80\x80", "awg failed: exit status 1: x"},
  };
  for (const auto& c : cases) {
    base::Error error = commandError(c.name, c.args, c.output, base::Error("exit status 1"));
    EXPECT_EQ(error.message(), c.want);
    // The cause passed in stays reachable unchanged beside the combined message.
    ASSERT_NE(error.cause(), nullptr);
    EXPECT_EQ(error.cause()->message(), "exit status 1");
  }
}

TEST(CommandErrorTest, ProcessStateText) {
  // Linux wait status: exit code in bits 8-15; terminating signal in bits
  // 0-6 with bit 7 set when a core was dumped.
  auto exited = [](int code) { return code << 8; };
  auto dumped = [](int signal) { return signal | 0x80; };
  // The last case, 40, lies past the 32-entry name table and falls back to its number.
  struct Case {
    int status;
    std::string want;
  } cases[] = {
      {exited(1), "exit status 1"},
      {exited(255), "exit status 255"},
      {SIGKILL, "signal: killed"},
      {SIGTERM, "signal: terminated"},
      {SIGINT, "signal: interrupt"},
      {SIGHUP, "signal: hangup"},
      {dumped(SIGSEGV), "signal: segmentation fault (core dumped)"},
      {dumped(SIGABRT), "signal: aborted (core dumped)"},
      {SIGSEGV, "signal: segmentation fault"},
      {SIGSYS, "signal: bad system call"},
      {40, "signal: signal 40"},
  };
  // The table has no case names, so the status is streamed to show which case failed.
  for (const auto& c : cases) EXPECT_EQ(processStateText(c.status), c.want) << c.status;
}

}  // namespace
}  // namespace tunnellinux
