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

namespace cli {

// Where handlers write: reports to `out`, the usage text to `err`.
struct Streams {
  std::ostream& out;
  std::ostream& err;
};

// Builds the controller and the App, then runs the command named by
// args[1]. The returned error's message is what main prints.
base::Status run(const std::vector<std::string>& args, Streams streams);

// Runs one command on an App that is already built.
base::Status dispatch(app::App& app, const std::vector<std::string>& args, Streams streams);

std::string usageText(const std::string& programName);

// Runs `operation` under the 90-second command deadline.
base::Status withTimeout(const std::function<base::Status(const base::Context&)>& operation);

// Handlers.
base::Status signIn(app::App& app, const std::vector<std::string>& args);
base::Status status(app::App& app, std::ostream& out);
base::Status nodes(app::App& app, std::ostream& out);
base::Status selectNode(app::App& app, const std::vector<std::string>& args);

// Report pieces.
const char* yesNo(bool value);
void writeStatus(const app::Snapshot& snapshot, std::ostream& out);
bool writeNodes(const app::Snapshot& snapshot, std::ostream& out);

}  // namespace cli
