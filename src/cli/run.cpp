#include <chrono>
#include <memory>

#include "app/options.h"
#include "base/quote.h"
#include "cli/commands.h"
#include "cli/printable.h"
#include "tunnellinux/controller.h"

namespace cli {

namespace {

constexpr auto kCommandDeadline = std::chrono::seconds(90);

using Handler = std::function<base::Status(app::App&, const std::vector<std::string>& rest, Streams)>;

struct Command {
  const char* name;
  Handler handler;
};

base::Status usage(const std::string& programName, Streams streams) {
  streams.err.stream() << usageText(programName);
  (void)streams.err.Flush();
  return {};
}

const std::vector<Command>& Commands() {
  static const std::vector<Command> commands = {
      {"signin", [](app::App& a, const auto& rest, Streams) { return signIn(a, rest); }},
      {"signout", [](app::App& a, const auto&,
                     Streams) { return withTimeout([&](const base::Context& ctx) { return a.SignOut(ctx); }); }},
      {"status", [](app::App& a, const auto&, Streams s) { return status(a, s.out); }},
      {"nodes", [](app::App& a, const auto&, Streams s) { return nodes(a, s.out); }},
      {"select-node", [](app::App& a, const auto& rest, Streams) { return selectNode(a, rest); }},
      {"connect", [](app::App& a, const auto&,
                     Streams) { return withTimeout([&](const base::Context& ctx) { return a.Connect(ctx); }); }},
      {"disconnect", [](app::App& a, const auto&,
                        Streams) { return withTimeout([&](const base::Context& ctx) { return a.Disconnect(ctx); }); }},
  };
  return commands;
}

}  // namespace

std::string usageText(const std::string& programName) {
  return "Usage: " + programName +
         " <command> [options]\n"
         "\n"
         "Commands:\n"
         "  signin       Sign in and save a local API token\n"
         "  signout      Revoke the API token and clear local sign-in state\n"
         "  status       Show account and tunnel status\n"
         "  nodes        List available exit nodes\n"
         "  select-node  Select an exit node by id\n"
         "  connect      Create/reuse a Linux device profile and connect quorvel0\n"
         "  disconnect   Disconnect quorvel0\n"
         "\n";
}

base::Status withTimeout(const std::function<base::Status(const base::Context&)>& operation) {
  return operation(base::Context::WithTimeout(kCommandDeadline));
}

base::Status dispatch(app::App& app, const std::vector<std::string>& args, Streams streams) {
  const std::string& programName = args.front();
  if (args.size() < 2) return usage(programName, streams);
  const std::string& command = args[1];
  if (command == "help" || command == "-h" || command == "--help") return usage(programName, streams);
  const std::vector<std::string> rest(args.begin() + 2, args.end());
  for (const auto& row : Commands()) {
    if (command == row.name) return row.handler(app, rest, streams);
  }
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
