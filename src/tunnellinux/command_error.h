// The error of a program that could not be started or did not succeed, in
// the words the user reads: the command line, why it failed and what the
// program printed.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tunnellinux {

// "NAME ARGS failed: CAUSE: OUTPUT", or "NAME ARGS failed: CAUSE" when the
// output is blank. The output is trimmed of surrounding white space; the
// cause stays reachable through the error's cause.
base::Error commandError(const std::string& name, const std::vector<std::string>& args, std::string_view output,
                         base::Error cause);

// How a child ended, from its wait status: "exit status 1",
// "signal: killed", "signal: segmentation fault (core dumped)".
std::string processStateText(int waitStatus);

}  // namespace tunnellinux
