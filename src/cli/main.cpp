#include <unistd.h>

#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/output.h"

int main(int argc, char** argv) {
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
