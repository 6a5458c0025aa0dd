/*
 * Builds the error text for a failed command and describes how a waited-for child ended.
 * commandError joins the name and args with spaces and adds the cause's message. It adds the
 * output only when that output is not blank after trimming, and it wraps the cause.
 * processStateText turns a wait status into an exit code or a signal name taken from a fixed
 * table.
 */
#include "tunnellinux/command_error.h"

#include <sys/wait.h>

#include <array>
#include <csignal>

#include "base/strings.h"

namespace tunnellinux {

namespace {

// Lower-case names that read the same on every C library; strsignal()
// capitalises them and its texts differ between libraries.
constexpr std::array<std::string_view, 32> kSignalNames = {
    "",
    "hangup",
    "interrupt",
    "quit",
    "illegal instruction",
    "trace/breakpoint trap",
    "aborted",
    "bus error",
    "floating point exception",
    "killed",
    "user defined signal 1",
    "segmentation fault",
    "user defined signal 2",
    "broken pipe",
    "alarm clock",
    "terminated",
    "stack fault",
    "child exited",
    "continued",
    "stopped (signal)",
    "stopped",
    "stopped (tty input)",
    "stopped (tty output)",
    "urgent I/O condition",
    "CPU time limit exceeded",
    "file size limit exceeded",
    "virtual timer expired",
    "profiling timer expired",
    "window changed",
    "I/O possible",
    "power failure",
    "bad system call",
};

// Signal 0, negative numbers and numbers past the table, such as 40, fall back to "signal N", so
// the empty entry at index 0 is never returned.
std::string signalName(int signal) {
  if (signal > 0 && static_cast<size_t>(signal) < kSignalNames.size()) {
    return std::string(kSignalNames[static_cast<size_t>(signal)]);
  }
  return "signal " + std::to_string(signal);
}

}  // namespace

base::Error commandError(const std::string& name, const std::vector<std::string>& args, std::string_view output,
                         base::Error cause) {
  std::vector<std::string> words{name};
  words.insert(words.end(), args.begin(), args.end());
  // Args are joined with plain spaces and not quoted, so an argument that contains a space reads
  // as two words.
  std::string message = base::Join(words, " ");
  message += " failed: ";
  message += cause.message();
  const std::string_view trimmed = base::TrimSpace(output);
  if (!trimmed.empty()) {
    message += ": ";
    message += trimmed;
  }
  return base::Error(std::move(message), std::move(cause));
}

std::string processStateText(int waitStatus) {
  std::string text;
  if (WIFEXITED(waitStatus)) {
    text = "exit status " + std::to_string(WEXITSTATUS(waitStatus));
  } else if (WIFSIGNALED(waitStatus)) {
    text = "signal: " + signalName(WTERMSIG(waitStatus));
  } else {
    // Not reached: the runner never asks to hear about stopped children.
    text = "wait status " + std::to_string(waitStatus);
  }
  // The core note goes after the signal name, and only for a death by signal, since WCOREDUMP is
  // checked only then.
  if (WIFSIGNALED(waitStatus) && WCOREDUMP(waitStatus)) text += " (core dumped)";
  return text;
}

}  // namespace tunnellinux
