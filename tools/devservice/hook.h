// Running the program that is told about every new profile, so that a test
// can configure a real tunnel endpoint for it.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "base/error.h"

namespace devservice {

using Environment = std::vector<std::pair<std::string, std::string>>;

// Runs `program` without a shell, with this process's environment plus
// `extra` (which replaces variables of the same name), its standard input
// from /dev/null and its standard output joined to standard error so that
// nothing but the request log reaches our standard output. Waits for it
// and returns its wait status.
base::Result<int> RunHook(const std::string& program, const Environment& extra);

// "exited with status 3", "killed by signal 9".
std::string DescribeWaitStatus(int status);

}  // namespace devservice
