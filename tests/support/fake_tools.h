// Fake AmneziaWG and elevation tools for tests: a temporary directory of
// small shell scripts that the fixture puts on PATH for its lifetime.
//
//   testsupport::FakeTools tools;            // awg, awg-quick, sudo, pkexec
//   ... run the code under test ...
//   EXPECT_EQ(tools.Calls(), (std::vector<std::string>{
//       "sudo awg-quick up /tmp/x/quorvel0.conf", "awg-quick up /tmp/x/quorvel0.conf"}));
//   EXPECT_TRUE(tools.TunnelUp());
//
// What the fakes do unless told otherwise (SetResult):
//   awg show NAME       exits 0 while the tunnel is up, else prints
//                       "Unable to access interface: No such device" and
//                       exits 1 (any other awg call exits 0);
//   awg-quick up FILE   copies FILE (see UpConfig) and marks the tunnel up;
//   awg-quick down X    marks the tunnel down; when it was not up, prints
//                       "awg-quick: `X' is not a WireGuard interface" and
//                       exits 1, as the real tool does;
//   sudo, pkexec        run their arguments as a command (looked up on PATH,
//                       so "sudo awg-quick up F" reaches the fake awg-quick).
// Every call appends one line to the call log first: the tool's name and
// its arguments, separated by single spaces.
//
// The scripts need nothing from PATH themselves, so PATH can hold the fake
// directory alone and a real awg on the machine never answers instead.
// Not thread-safe: PATH is process-wide.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "test_env.h"

namespace testsupport {

// What a fake prints and how it ends. The texts are printed first (stdout,
// then stderr); a non-zero status then ends the tool without its usual
// work, while status 0 lets it go on as described above.
struct ToolResult {
  int exitStatus = 0;
  std::string stdoutText;
  std::string stderrText;
};

class FakeTools {
 public:
  enum class SearchPath {
    kFakesOnly,       // PATH is the fake directory alone
    kFakesAndSystem,  // the fake directory, then /usr/bin:/bin
    kFakesFirst,      // the fake directory, then the PATH the test had
  };

  // Creates the fakes named in `tools` (any of "awg", "awg-quick", "sudo",
  // "pkexec"; none with std::vector<std::string>{}) and sets PATH. The
  // destructor restores PATH and removes the directory.
  explicit FakeTools(const std::vector<std::string>& tools = {"awg", "awg-quick", "sudo", "pkexec"},
                     SearchPath searchPath = SearchPath::kFakesOnly);
  ~FakeTools();
  FakeTools(const FakeTools&) = delete;
  FakeTools& operator=(const FakeTools&) = delete;

  // Adds one of the four fakes, or takes it away so that it is not found.
  void Install(const std::string& tool);
  void Uninstall(const std::string& tool);
  void SetResult(const std::string& tool, const ToolResult& result);
  // Any other program, written as the body of a /bin/sh script. It is not
  // logged unless the body does so.
  void AddScript(const std::string& name, const std::string& body);

  // The call log, one entry per call, oldest first.
  std::vector<std::string> Calls() const;
  void ClearCalls();

  bool TunnelUp() const;
  void SetTunnelUp(bool up);
  // The text of the file that the last successful "awg-quick up" was given,
  // or "" when there was none.
  std::string UpConfig() const;

  // The directory on PATH that holds the scripts.
  const std::string& BinDir() const { return binDir_; }

 private:
  void writeTool(const std::string& tool);
  std::string toolScript(const std::string& tool) const;

  TempDir root_{"quorvel-fake-tools"};
  std::string binDir_;
  std::string logPath_;
  std::string upMarkerPath_;
  std::string upConfigPath_;
  std::map<std::string, ToolResult> results_;
  bool hadPath_ = false;
  std::string oldPath_;
};

}  // namespace testsupport
