/*
 * Generates /bin/sh scripts that stand in for the AmneziaWG and elevation tools in a temporary
 * directory, and puts that directory on PATH while the object lives. The scripts share state with
 * the object only through files under the root. Each script appends to the call log, and the awg
 * and awg-quick fakes test, create or remove the up marker. Calls, TunnelUp and UpConfig read
 * those files back.
 */
#include "support/fake_tools.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace testsupport {

namespace {

// Quotes text for /bin/sh. An embedded quote closes the string, adds an escaped quote and reopens
// it, so it's becomes 'it'\''s'.
std::string shellQuote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

// Written beside the target and renamed, so a script is never seen half
// written by a process that runs it.
void writeExecutable(const std::string& path, const std::string& text) {
  const std::string temp = path + ".writing";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) ADD_FAILURE() << "cannot write " << temp;
  }
  // The mode is set before the rename, so the script appears under its name already runnable.
  if (::chmod(temp.c_str(), 0755) != 0 || ::rename(temp.c_str(), path.c_str()) != 0) {
    ADD_FAILURE() << "cannot install " << path;
  }
}

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

}  // namespace

FakeTools::FakeTools(const std::vector<std::string>& tools, SearchPath searchPath) {
  binDir_ = root_.path() + "/bin";
  logPath_ = root_.path() + "/calls.log";
  upMarkerPath_ = root_.path() + "/tunnel-up";
  upConfigPath_ = root_.path() + "/up.conf";
  std::error_code error;
  std::filesystem::create_directory(binDir_, error);
  for (const std::string& tool : tools) Install(tool);

  const char* path = std::getenv("PATH");
  hadPath_ = path != nullptr;
  if (hadPath_) oldPath_ = path;
  // kFakesOnly gives BIN alone, and kFakesAndSystem gives BIN:/usr/bin:/bin. kFakesFirst gives BIN
  // followed by the old PATH, but only when one was set.
  std::string newPath = binDir_;
  if (searchPath == SearchPath::kFakesAndSystem) newPath += ":/usr/bin:/bin";
  if (searchPath == SearchPath::kFakesFirst && hadPath_) newPath += ":" + oldPath_;
  ::setenv("PATH", newPath.c_str(), 1);
}

FakeTools::~FakeTools() {
  if (hadPath_) {
    ::setenv("PATH", oldPath_.c_str(), 1);
  } else {
    ::unsetenv("PATH");
  }
}

void FakeTools::Install(const std::string& tool) { writeTool(tool); }

void FakeTools::Uninstall(const std::string& tool) { ::unlink((binDir_ + "/" + tool).c_str()); }

void FakeTools::SetResult(const std::string& tool, const ToolResult& result) {
  results_[tool] = result;
  // A tool that is not installed keeps the result in results_, and a later Install builds its
  // script with it.
  if (exists(binDir_ + "/" + tool)) writeTool(tool);
}

void FakeTools::AddScript(const std::string& name, const std::string& body) {
  writeExecutable(binDir_ + "/" + name, "#!/bin/sh\n" + body + "\n");
}

std::vector<std::string> FakeTools::Calls() const {
  std::vector<std::string> calls;
  std::istringstream log(readText(logPath_));
  for (std::string line; std::getline(log, line);) calls.push_back(line);
  return calls;
}

void FakeTools::ClearCalls() { ::unlink(logPath_.c_str()); }

bool FakeTools::TunnelUp() const { return exists(upMarkerPath_); }

void FakeTools::SetTunnelUp(bool up) {
  if (up) {
    std::ofstream marker(upMarkerPath_);
  } else {
    ::unlink(upMarkerPath_.c_str());
  }
}

std::string FakeTools::UpConfig() const { return readText(upConfigPath_); }

void FakeTools::writeTool(const std::string& tool) { writeExecutable(binDir_ + "/" + tool, toolScript(tool)); }

std::string FakeTools::toolScript(const std::string& tool) const {
  const std::string marker = shellQuote(upMarkerPath_);
  // Arguments are joined by single spaces, so one argument that holds a space logs the same as
  // two. For example, awg-quick up /tmp/a.conf logs exactly that line.
  std::string script = "#!/bin/sh\nline=" + shellQuote(tool) +
                       "\nfor arg in \"$@\"; do line=\"$line $arg\"; done\n"
                       "printf '%s\\n' \"$line\" >> " +
                       shellQuote(logPath_) + "\n";
  if (auto found = results_.find(tool); found != results_.end()) {
    const ToolResult& result = found->second;
    script += "printf '%s' " + shellQuote(result.stdoutText) + "\n";
    script += "printf '%s' " + shellQuote(result.stderrText) + " >&2\n";
    // A non-zero status exits before the tool's own behaviour below. With status 0 the texts are
    // printed and the behaviour still runs.
    if (result.exitStatus != 0) script += "exit " + std::to_string(result.exitStatus) + "\n";
  }
  if (tool == "awg") {
    script +=
        "if [ \"$1\" = show ]; then\n"
        "  [ -e " +
        marker +
        " ] && exit 0\n"
        "  echo 'Unable to access interface: No such device' >&2\n"
        "  exit 1\n"
        "fi\n";
  } else if (tool == "awg-quick") {
    // The marker is created only after the copy succeeds, so a failed copy leaves the tunnel down.
    script +=
        "case \"$1\" in\n"
        "  up) /bin/cp \"$2\" " +
        shellQuote(upConfigPath_) + " || exit 1; : > " + marker +
        " ;;\n"
        "  down)\n"
        "    if [ ! -e " +
        marker +
        " ]; then\n"
        "      echo \"awg-quick: \\`$2' is not a WireGuard interface\" >&2\n"
        "      exit 1\n"
        "    fi\n"
        "    /bin/rm -f " +
        marker +
        " ;;\n"
        "esac\n";
  } else if (tool == "sudo" || tool == "pkexec") {
    // exec runs the wrapped command from the same PATH, so a wrapped fake logs its own line after
    // this one.
    script += "exec \"$@\"\n";
  } else {
    ADD_FAILURE() << "no fake for " << tool;
  }
  return script + "exit 0\n";
}

}  // namespace testsupport
