/*
 * Starts the profile hook with posix_spawn and waits for it. RunHook builds an environment from
 * environ with the names in extra dropped and extra's entries appended. It sets spawn attributes
 * that reset the signal mask and dispositions, and file actions that redirect standard input and
 * output. It then blocks in waitpid. SpawnSetup owns the two posix_spawn objects so that every
 * return path destroys them.
 */
#include "hook.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace devservice {

namespace {

class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
};

}  // namespace

base::Result<int> RunHook(const std::string& program, const Environment& extra) {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    // The name is the text before the first '=', or the whole entry if there is none.
    const std::string_view name = text.substr(0, text.find('='));
    bool replaced = false;
    for (const auto& [extraName, unused] : extra) replaced = replaced || name == extraName;
    if (!replaced) entries.emplace_back(text);
  }
  for (const auto& [name, value] : extra) entries.push_back(name + "=" + value);
  std::vector<char*> envp;
  // envp points into the strings in entries, which must stay unchanged until posix_spawn returns.
  for (auto& entry : entries) envp.push_back(entry.data());
  envp.push_back(nullptr);
  // argv needs non-const char*, hence the copy.
  std::string programCopy = program;
  char* argv[] = {programCopy.data(), nullptr};

  // The service blocks the signals it waits for and ignores SIGPIPE; the
  // hook starts with the usual defaults instead.
  SpawnSetup setup;
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int signal : {SIGINT, SIGTERM, SIGPIPE}) sigaddset(&defaults, signal);
  posix_spawnattr_setsigmask(&setup.attributes, &none);
  // Ignored dispositions survive exec, so SIGPIPE must be reset explicitly; the flags below are
  // required or both settings are ignored.
  posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
  posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // Standard output becomes a duplicate of standard error.
  posix_spawn_file_actions_adddup2(&setup.actions, STDERR_FILENO, STDOUT_FILENO);

  pid_t pid = 0;
  // posix_spawn returns an error number instead of setting errno, and takes the path as given with
  // no PATH search.
  const int spawned = posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attributes, argv, envp.data());
  if (spawned != 0) return base::Fail(base::Error::System("run", program, spawned));
  int status = 0;
  // Interrupted waits are retried; any other failure is reported.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return base::Fail(base::Error::System("wait for", program, errno));
  }
  // The raw wait status; DescribeWaitStatus turns it into text.
  return status;
}

std::string DescribeWaitStatus(int status) {
  if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  return "ended with wait status " + std::to_string(status);
}

}  // namespace devservice
