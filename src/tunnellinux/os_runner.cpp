#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "fsutil/file_descriptor.h"
#include "tunnellinux/command_error.h"
#include "tunnellinux/controller.h"

namespace tunnellinux {

namespace {

base::Error lookupError(const std::string& file, const std::string& reason) {
  return base::Error("exec: \"" + file + "\": " + reason);
}

// Whether `path` is a file this process may execute; the reason otherwise.
base::Status checkExecutable(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return base::Fail(base::Error::System("stat", path, errno));
  if (S_ISDIR(st.st_mode)) return base::Fail(base::ErrnoText(EISDIR));
  if (::eaccess(path.c_str(), X_OK) == 0) return {};
  const int err = errno;
  if (err == ENOSYS || err == EPERM) {
    if ((st.st_mode & 0111) != 0) return {};
    return base::Fail(base::ErrnoText(EACCES));
  }
  return base::Fail(base::ErrnoText(err));
}

// This process's environment without the sign-in password: the tools we
// start never need it, and a child's environment is one more place a secret
// could be read from or logged.
std::vector<char*> childEnvironment() {
  constexpr std::string_view kPassword = "QUORVEL_PASSWORD=";
  std::vector<char*> envp;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (!std::string_view(*entry).starts_with(kPassword)) envp.push_back(*entry);
  }
  envp.push_back(nullptr);
  return envp;
}

struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  ~SpawnSetup() {
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
  }
};

// Starts `path` with stdin from the null device and stdout and stderr on
// the one descriptor `output`, so the two streams keep the order in which
// they were written. The child starts with default signal handling and an
// empty signal mask, whatever this process ignores or blocks.
base::Result<pid_t> spawn(const std::string& path, const std::string& name, const std::vector<std::string>& args,
                          int output) {
  SpawnSetup setup;
  posix_spawn_file_actions_adddup2(&setup.actions, output, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&setup.actions, output, STDERR_FILENO);
  posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // Nothing else is inherited: not the connection to the service, which
  // stays open while a privileged awg-quick (and whatever it starts) runs.
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1);

  sigset_t defaults;
  sigfillset(&defaults);
  sigdelset(&defaults, SIGKILL);
  sigdelset(&defaults, SIGSTOP);
  sigset_t empty;
  sigemptyset(&empty);
  posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
  posix_spawnattr_setsigmask(&setup.attributes, &empty);
  posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(name.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  pid_t pid = 0;
  std::vector<char*> envp = childEnvironment();
  const int err = posix_spawn(&pid, path.c_str(), &setup.actions, &setup.attributes, argv.data(), envp.data());
  if (err != 0) return base::Fail(base::Error::System("fork/exec", path, err));
  return pid;
}

std::string readAll(int fd) {
  std::string data;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    data.append(buffer, static_cast<size_t>(n));
  }
  return data;
}

base::Result<int> waitFor(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return base::Fail(base::Error::System("wait", "", errno));
  }
  return status;
}

}  // namespace

base::Result<std::string> OSRunner::LookPath(const std::string& file) {
  if (file.find('/') != std::string::npos) {
    if (auto usable = checkExecutable(file); !usable) {
      return base::Fail(lookupError(file, usable.error().message()));
    }
    return file;
  }
  const char* searchPath = std::getenv("PATH");
  const std::string directories = searchPath == nullptr ? "" : searchPath;
  size_t start = 0;
  while (!directories.empty() && start <= directories.size()) {
    size_t end = directories.find(':', start);
    if (end == std::string::npos) end = directories.size();
    const std::string_view element = std::string_view(directories).substr(start, end - start);
    start = end + 1;
    // An empty element means the working directory.
    std::string path(element.empty() ? std::string_view(".") : element);
    path += '/';
    path += file;
    if (!checkExecutable(path)) continue;
    // A program found through a relative element of PATH would depend on
    // where the user happens to stand; such a find is refused.
    if (path[0] != '/') {
      return base::Fail(lookupError(file, "cannot run executable found relative to current directory"));
    }
    return path;
  }
  return base::Fail(lookupError(file, "executable file not found in $PATH"));
}

std::pair<std::string, base::Status> OSRunner::Run(const std::string& name, const std::vector<std::string>& args) {
  std::string path = name;
  if (name.find('/') == std::string::npos) {
    auto found = LookPath(name);
    if (!found) return {"", base::Fail(commandError(name, args, "", found.error()))};
    path = *found;
  }

  int pipeEnds[2];
  if (::pipe2(pipeEnds, O_CLOEXEC) != 0) {
    return {"", base::Fail(commandError(name, args, "", base::Error::System("pipe", "", errno)))};
  }
  const fsutil::FileDescriptor readEnd(pipeEnds[0]);
  fsutil::FileDescriptor writeEnd(pipeEnds[1]);

  auto pid = spawn(path, name, args, writeEnd.get());
  // Only the child may hold the write end now, so the read below ends when
  // the child (and anything it left running with the pipe) is done.
  (void)writeEnd.Close();
  if (!pid) return {"", base::Fail(commandError(name, args, "", pid.error()))};

  std::string output = readAll(readEnd.get());
  auto status = waitFor(*pid);
  if (!status) return {output, base::Fail(commandError(name, args, output, status.error()))};
  if (WIFEXITED(*status) && WEXITSTATUS(*status) == 0) return {output, {}};
  return {output, base::Fail(commandError(name, args, output, base::Error(processStateText(*status))))};
}

}  // namespace tunnellinux
