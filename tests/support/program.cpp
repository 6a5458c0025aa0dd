/*
 * Starts child processes with posix_spawn and collects what they write. RunProgram merges
 * environment changes into the current environment and connects the child's stdout and stderr to
 * pipes or pseudo-terminals. It reads both until each closes, then reaps the child for its status
 * and peak memory. RunQuorvel fills in the environment the tests need, and DevService starts the
 * development service, learns its address from its log and stops it with SIGTERM.
 */
#include "program.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "test_env.h"

extern char** environ;

namespace testsupport {

namespace {

// Each entry is split at its first '=', so A=b=c yields name A with value b=c. The map keeps one
// value per name, and a nullopt change removes the name.
std::vector<std::string> MergedEnvironment(const std::map<std::string, std::optional<std::string>>& changes) {
  std::map<std::string, std::string> merged;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const char* eq = std::strchr(*entry, '=');
    if (eq != nullptr) merged[std::string(*entry, static_cast<size_t>(eq - *entry))] = eq + 1;
  }
  for (const auto& [name, value] : changes) {
    if (value) {
      merged[name] = *value;
    } else {
      merged.erase(name);
    }
  }
  std::vector<std::string> out;
  for (const auto& [name, value] : merged) out.push_back(name + "=" + value);
  return out;
}

// The pointers point into texts, so texts must outlive them and must not be resized.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (auto& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

pid_t Spawn(std::vector<std::string> argv, const std::map<std::string, std::optional<std::string>>& env, int outFd,
            int errFd, const std::vector<int>& closedStreams = {}) {
  std::vector<std::string> envTexts = MergedEnvironment(env);
  auto argvPointers = Pointers(argv);
  auto envPointers = Pointers(envTexts);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, outFd, 1);
  posix_spawn_file_actions_adddup2(&actions, errFd, 2);
  for (int fd : closedStreams) posix_spawn_file_actions_addclose(&actions, fd);
  pid_t pid = -1;
  // posix_spawn does no PATH search, so argv[0] must be a path, and a failed spawn gives -1. The
  // closes run after the dup2s, so naming 1 in closedStreams overrides the channel.
  if (posix_spawn(&pid, argvPointers[0], &actions, nullptr, argvPointers.data(), envPointers.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// A channel from the child: {end we read, end the child writes}.
bool OpenChannel(Outputs outputs, int (&ends)[2]) {
  if (outputs == Outputs::kPipes) return ::pipe2(ends, O_CLOEXEC) == 0;
  if (::openpty(&ends[0], &ends[1], nullptr, nullptr, nullptr) != 0) return false;
  termios mode{};
  ::tcgetattr(ends[1], &mode);
  // Without OPOST the terminal does not turn a line feed into a carriage return and line feed.
  mode.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  ::tcsetattr(ends[1], TCSANOW, &mode);
  ::fcntl(ends[0], F_SETFD, FD_CLOEXEC);
  ::fcntl(ends[1], F_SETFD, FD_CLOEXEC);
  return true;
}

}  // namespace

ProgramResult RunProgram(const std::vector<std::string>& argv,
                         const std::map<std::string, std::optional<std::string>>& env, Outputs outputs,
                         const std::vector<int>& closedStreams) {
  ProgramResult result;
  int outPipe[2];
  int errPipe[2];
  if (!OpenChannel(outputs, outPipe) || !OpenChannel(outputs, errPipe)) return result;
  // The parent closes its write ends right after the spawn. A channel then reports its end once
  // the child and anything it started have closed theirs. After a failed spawn both channels end
  // at once and exitStatus stays -1.
  pid_t pid = Spawn(argv, env, outPipe[1], errPipe[1], closedStreams);
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open = 2;
  // A program that hangs (blocked on a FIFO, say) is killed so that its test
  // fails instead of stalling the suite; nothing should come near this.
  constexpr int kHangLimitSeconds = 120;
  // Counts every poll that timed out, not only consecutive ones. After 120 one-second timeouts in
  // all, the child is killed.
  int quietSeconds = 0;
  while (open > 0) {
    int ready = ::poll(fds, 2, 1000);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) break;
    if (ready == 0) {
      if (++quietSeconds == kHangLimitSeconds && pid > 0) ::kill(pid, SIGKILL);
      continue;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else {
        // A pipe ends with 0, a terminal whose last writer closed with EIO.
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  if (pid > 0) {
    int status = 0;
    struct rusage usage {};
    ::wait4(pid, &status, 0, &usage);
    result.peakRssKiB = usage.ru_maxrss;
    // A signal maps to 128 plus its number, so a child killed by SIGKILL (9) reports 137.
    result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  return result;
}

std::string BuiltProgram(const char* variable) {
  const char* path = std::getenv(variable);
  if (path != nullptr && *path != '\0') return path;
  const std::string name = variable;
  // The default paths come from build-time macros. Any other variable name gives "", which
  // ProgramFixture treats as a reason to skip.
  if (name == "QUORVEL_BIN") return QUORVEL_BIN_DEFAULT;
  if (name == "QUORVEL_DEVSERVICE") return QUORVEL_DEVSERVICE_DEFAULT;
  return "";
}

DevService::DevService(const std::vector<std::string>& extraArgs) {
  const std::string program = BuiltProgram("QUORVEL_DEVSERVICE");
  if (program.empty()) return;
  std::vector<std::string> argv = {program, "--listen", "127.0.0.1:0"};
  argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
  // The service logs to a file; its first line names the address.
  std::string logPath = ScratchRoot() + "/quorvel-devservice-XXXXXX";
  // The log file is unlinked at once. The open descriptor keeps it readable while the service
  // writes its stdout into it.
  int logFd = ::mkstemp(logPath.data());
  if (logFd < 0) return;
  ::unlink(logPath.c_str());
  int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  pid_ = Spawn(argv, {}, logFd, devNull);
  ::close(devNull);
  const std::string prefix = "listening on ";
  // Rereads the log from its start every 25 ms, up to 200 tries (about five seconds), until the
  // first complete line begins with the prefix. For example, "listening on X\n" sets url_ to X. If
  // that never happens, url_ stays empty and ok() is false.
  for (int attempt = 0; attempt < 200 && url_.empty(); ++attempt) {
    char buffer[512] = {};
    ssize_t n = ::pread(logFd, buffer, sizeof buffer - 1, 0);
    std::string text(buffer, n > 0 ? static_cast<size_t>(n) : 0);
    size_t eol = text.find('\n');
    if (eol != std::string::npos && text.rfind(prefix, 0) == 0) {
      url_ = text.substr(prefix.size(), eol - prefix.size());
    } else {
      ::usleep(25000);
    }
  }
  ::close(logFd);
}

DevService::~DevService() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
}

ProgramResult RunQuorvel(const std::string& bin, const std::string& configHome, std::vector<std::string> args,
                         Environment env, Outputs outputs, const std::vector<int>& closedStreams) {
  args.insert(args.begin(), bin);
  // emplace leaves keys already in env untouched, so the caller's entries win over these defaults.
  env.emplace("XDG_CONFIG_HOME", configHome);
  env.emplace("PATH", "/nonexistent");
  env.emplace("QUORVEL_PASSWORD", std::nullopt);
  env.emplace("no_proxy", "*");
  return RunProgram(args, env, outputs, closedStreams);
}

}  // namespace testsupport
