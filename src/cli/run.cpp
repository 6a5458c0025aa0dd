/*
 * Maps the command argument to a handler, builds the App over a Linux tunnel controller and
 * reports errors. dispatch looks the command up in the single Commands table, which also orders
 * and aligns the usage text. Operations that take no arguments are wrapped so they run under a
 * 90-second context deadline. run builds the App first, so a failure to build it is reported
 * before any command, help included, is looked at.
 */
#include <algorithm>
#include <chrono>
#include <memory>
#include <string_view>

#include "app/options.h"
#include "base/quote.h"
#include "cli/commands.h"
#include "cli/printable.h"
#include "tunnellinux/controller.h"

namespace cli {

namespace {

// Time allowed to each operation run through withTimeout, counted from when its context is made.
constexpr auto kCommandDeadline = std::chrono::seconds(90);

using Handler = std::function<base::Status(app::App&, const std::string& programName,
                                           const std::vector<std::string>& rest, Streams)>;

struct Command {
  std::string_view name;
  // The command's line in the usage text; empty for a name left out of it.
  std::string_view description;
  Handler handler;
};

// Writes usage to the error stream and succeeds, so asking for help exits with status 0.
base::Status usage(app::App&, const std::string& programName, const std::vector<std::string>&, Streams streams) {
  streams.err.stream() << usageText(programName);
  (void)streams.err.Flush();
  return {};
}

// A handler that runs an App operation of no arguments under the deadline.
Handler underDeadline(base::Status (app::App::*operation)(const base::Context&)) {
  // The lambda holds only the member pointer; the App is passed in on each call.
  return [operation](app::App& a, const std::string&, const std::vector<std::string>&, Streams) {
    return withTimeout([&](const base::Context& ctx) { return (a.*operation)(ctx); });
  };
}

// The order of the usage text.
const std::vector<Command>& Commands() {
  // Built once, on first use, and shared by dispatch and usageText; names match exactly, so help,
  // -h and --help are separate rows kept out of the usage text.
  static const std::vector<Command> commands = {
      {"signin", "Sign in and save a local API token",
       [](app::App& a, const auto&, const auto& rest, Streams) { return signIn(a, rest); }},
      {"signout", "Revoke the API token and clear local sign-in state", underDeadline(&app::App::SignOut)},
      {"status", "Show account and tunnel status",
       [](app::App& a, const auto&, const auto&, Streams s) { return status(a, s.out); }},
      {"nodes", "List available exit nodes",
       [](app::App& a, const auto&, const auto&, Streams s) { return nodes(a, s.out); }},
      {"select-node", "Select an exit node by id",
       [](app::App& a, const auto&, const auto& rest, Streams) { return selectNode(a, rest); }},
      {"connect", "Create/reuse a Linux device profile and connect quorvel0", underDeadline(&app::App::Connect)},
      {"disconnect", "Disconnect quorvel0", underDeadline(&app::App::Disconnect)},
      {"help", "", usage},
      {"-h", "", usage},
      {"--help", "", usage},
  };
  return commands;
}

}  // namespace

std::string usageText(const std::string& programName) {
  size_t width = 0;
  for (const auto& command : Commands()) {
    // Only shown names set the width: select-node (11) sets it, so status (6) gets 11 - 6 + 2 = 7
    // spaces before its description.
    if (!command.description.empty()) width = std::max(width, command.name.size());
  }
  std::string text = "Usage: " + programName + " <command> [options]\n\nCommands:\n";
  for (const auto& command : Commands()) {
    if (command.description.empty()) continue;
    text += "  ";
    text += command.name;
    text.append(width - command.name.size() + 2, ' ');
    text += command.description;
    text += '\n';
  }
  return text + "\n";
}

base::Status withTimeout(const std::function<base::Status(const base::Context&)>& operation) {
  return operation(base::Context::WithTimeout(kCommandDeadline));
}

base::Status dispatch(app::App& app, const std::vector<std::string>& args, Streams streams) {
  const std::string& programName = args.front();
  // args must hold at least the program name; with nothing after it, usage is shown and no error
  // is returned.
  if (args.size() < 2) return usage(app, programName, {}, streams);
  const std::string& command = args[1];
  const std::vector<std::string> rest(args.begin() + 2, args.end());
  for (const auto& row : Commands()) {
    if (command == row.name) return row.handler(app, programName, rest, streams);
  }
  // The usage text rides in the error message, which writeError prints with its line breaks kept.
  return base::Fail("unknown command " + base::Quote(command) + "\n\n" + usageText(programName));
}

base::Status run(const std::vector<std::string>& args, Streams streams) {
  std::shared_ptr<app::TunnelController> controller = tunnellinux::NewController("terminal");
  auto built = app::App::New(controller, {app::LinuxOptions()});
  if (!built) return base::Fail(built.error());
  return dispatch(**built, args, streams);
}

void writeError(const base::Error& error, Output& err) {
  // A message may span lines: the usage text follows some.
  err.stream() << OutsideText(error.message(), err.terminal(), /*keepLines=*/true) << '\n';
  (void)err.Flush();
}

}  // namespace cli
