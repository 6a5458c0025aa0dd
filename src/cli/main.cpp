#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/output.h"

namespace {

// A standard stream started closed would go to the next file or socket
// opened, which would then receive what is meant for the terminal. Each
// closed one is held by /dev/null opened for reading only, so writes to it
// still fail as they would on a closed descriptor. open takes the lowest
// free number, which in this order is the closed one.
void HoldClosedStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      if (::open("/dev/null", O_RDONLY) != fd) _exit(1);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  HoldClosedStandardStreams();
  std::vector<std::string> args(argv, argv + argc);
  // An empty argument list has no program name to show in the usage text.
  if (args.empty()) args.emplace_back("quorvel");
  cli::Output out(STDOUT_FILENO, "/dev/stdout");
  cli::Output err(STDERR_FILENO, "/dev/stderr");
  auto result = cli::run(args, {out, err});
  (void)out.Flush();
  if (!result) {
    cli::writeError(result.error(), err);
    return 1;
  }
  return 0;
}
