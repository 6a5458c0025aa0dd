// The command-line front end: the command table, the usage text, the
// handlers. Only this layer prints.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "api/models.h"
#include "app/app.h"
#include "base/context.h"
#include "base/error.h"
#include "cli/output.h"

namespace cli {

// Where handlers write: reports to `out`, the usage text to `err`.
struct Streams {
  Output& out;
  Output& err;
};

// Builds the controller and the App, then runs the command named by
// args[1]. The returned error's message is what main prints.
base::Status run(const std::vector<std::string>& args, Streams streams);

// The message that ends a command, and a line feed: as it is through a pipe
// or into a file, escaped on a terminal.
void writeError(const base::Error& error, Output& err);

// Runs one command on an App that is already built.
base::Status dispatch(app::App& app, const std::vector<std::string>& args, Streams streams);

std::string usageText(const std::string& programName);

// Runs `operation` under the 90-second command deadline.
base::Status withTimeout(const std::function<base::Status(const base::Context&)>& operation);

// Handlers.
base::Status signIn(app::App& app, const std::vector<std::string>& args);
base::Status status(app::App& app, Output& out);
base::Status nodes(app::App& app, Output& out);
base::Status selectNode(app::App& app, const std::vector<std::string>& args);

// Report pieces. The service's texts in them are escaped when `terminal`
// says a terminal shows `out`.
const char* yesNo(bool value);
void writeStatus(const app::Snapshot& snapshot, std::ostream& out, bool terminal);
void writeNodes(const app::Snapshot& snapshot, std::ostream& out, bool terminal);

}  // namespace cli
