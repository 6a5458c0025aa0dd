#include <iostream>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/printable.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  // An empty argument list has no program name to show in the usage text.
  if (args.empty()) args.emplace_back("quorvel");
  auto result = cli::run(args, {std::cout, std::cerr});
  if (!result) {
    std::cout.flush();
    std::cerr << cli::Printable(result.error().message(), /*keepLines=*/true) << '\n';
    return 1;
  }
  return 0;
}
