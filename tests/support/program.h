// Running the built programs from tests: the quorvel binary with its
// output captured, and the development service as a background process.
#pragma once

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

struct ProgramResult {
  int exitStatus = -1;
  std::string out;
  std::string err;
  // The child's peak resident set size (ru_maxrss), in KiB.
  long peakRssKiB = 0;
};

// Where a program's standard output and standard error go: pipes, or each
// to a pseudo-terminal of its own, so that the program sees a terminal.
// The terminals pass bytes through as written (no carriage return added
// before a line feed); either way the result holds what arrived.
enum class Outputs { kPipes, kTerminals };

// Runs argv with the current environment changed by `env` (a nullopt value
// unsets the variable) and stdin from /dev/null. The standard streams named
// in `closedStreams` (0, 1, 2) start closed instead.
ProgramResult RunProgram(const std::vector<std::string>& argv,
                         const std::map<std::string, std::optional<std::string>>& env = {},
                         Outputs outputs = Outputs::kPipes, const std::vector<int>& closedStreams = {});

using Environment = std::map<std::string, std::optional<std::string>>;

// Runs the quorvel binary `bin` with `configHome` as XDG_CONFIG_HOME, no
// AmneziaWG tools on PATH, no QUORVEL_PASSWORD and no proxy between it and
// the loopback servers of the tests; `env` adds to that or overrides it.
ProgramResult RunQuorvel(const std::string& bin, const std::string& configHome, std::vector<std::string> args,
                         Environment env = {}, Outputs outputs = Outputs::kPipes,
                         const std::vector<int>& closedStreams = {});

// Path of a built program: the environment variable's value when set, else
// the one this build made.
std::string BuiltProgram(const char* variable);

// quorvel-devservice on a free loopback port for the fixture's lifetime.
class DevService {
 public:
  explicit DevService(const std::vector<std::string>& extraArgs = {});
  ~DevService();
  DevService(const DevService&) = delete;
  DevService& operator=(const DevService&) = delete;

  bool ok() const { return !url_.empty(); }
  const std::string& url() const { return url_; }

 private:
  pid_t pid_ = -1;
  std::string url_;
};

}  // namespace testsupport
