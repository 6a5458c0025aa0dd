// "signin", "status", "nodes" and "select-node".
#include <cerrno>
#include <cstdlib>

#include "base/strings.h"
#include "cli/commands.h"
#include "cli/flags.h"
#include "cli/printable.h"
#include "cli/tabwriter.h"
#include "format/bytes.h"

namespace cli {

namespace {

constexpr const char* kSignInUsage = "usage: quorvel signin --email <email> --password <password> [--server <url>]";

const api::ExitNode* selectedNode(const std::vector<api::ExitNode>& nodes, int64_t id) {
  for (const auto& node : nodes) {
    if (node.ID == id) return &node;
  }
  return nullptr;
}

}  // namespace

const char* yesNo(bool value) { return value ? "yes" : "no"; }

base::Status signIn(app::App& app, const std::vector<std::string>& args) {
  const app::Snapshot snapshot = app.Snapshot();
  const char* envPassword = std::getenv("QUORVEL_PASSWORD");
  FlagSet flags;
  flags.String("server", snapshot.ServerURL);
  flags.String("email", "");
  flags.String("password", envPassword != nullptr ? envPassword : "");
  if (auto parsed = flags.Parse(args); !parsed) {
    return base::Fail(base::Error(parsed.error().message() + "\n\n" + kSignInUsage, parsed.error()));
  }
  if (base::TrimSpace(flags.Get("email")).empty()) {
    return base::Fail(std::string("signin requires --email\n\n") + kSignInUsage);
  }
  if (flags.Get("password").empty()) return base::Fail("signin requires --password or QUORVEL_PASSWORD");
  return withTimeout([&](const base::Context& ctx) {
    return app.SignIn(ctx, flags.Get("server"), flags.Get("email"), flags.Get("password"));
  });
}

void writeStatus(const app::Snapshot& snapshot, std::ostream& out) {
  out << "Server: " << snapshot.ServerURL << '\n';
  out << "Signed in: " << yesNo(snapshot.SignedIn) << '\n';
  out << "Tunnel: " << snapshot.TunnelStatus << '\n';
  if (snapshot.SelectedNodeID != 0) out << "Selected node: " << snapshot.SelectedNodeID << '\n';
  if (snapshot.Account.OK) {
    const api::Account& account = snapshot.Account.Value;
    // The cycle figures, when the service sends them, are the ones that count.
    const int64_t used = account.CycleUsedBytes.value_or(account.UsedBytes);
    const int64_t quota = account.CycleQuotaBytes.value_or(account.QuotaBytes);
    out << "Account: " << Printable(account.Email) << '\n';
    out << "Usage: " << format::Bytes(used) << " / " << format::Bytes(quota) << '\n';
  }
  out.flush();
}

base::Status status(app::App& app, std::ostream& out) {
  // The report shows what is known even when the service is out of reach.
  if (app.Snapshot().SignedIn) {
    (void)withTimeout([&](const base::Context& ctx) { return app.Refresh(ctx); });
  } else {
    (void)app.RefreshTunnelStatus();
  }
  writeStatus(app.Snapshot(), out);
  return {};
}

bool writeNodes(const app::Snapshot& snapshot, std::ostream& out) {
  TabWriter table(out, 0, 2);
  table.Write("ID\tREGION\tNAME\tSTATUS\tENDPOINT\tSELECTED\n");
  std::string line;
  for (const auto& node : snapshot.Nodes) {
    line = std::to_string(node.ID);
    for (const std::string* cell : {&node.Region, &node.Name, &node.Status, &node.Endpoint}) {
      line += '\t';
      line += Printable(*cell);
    }
    line += '\t';
    if (node.ID == snapshot.SelectedNodeID) line += '*';
    line += '\n';
    table.Write(line);
  }
  return table.Flush();
}

base::Status nodes(app::App& app, std::ostream& out) {
  if (auto refreshed = withTimeout([&](const base::Context& ctx) { return app.Refresh(ctx); }); !refreshed) {
    return refreshed;
  }
  errno = 0;
  if (!writeNodes(app.Snapshot(), out)) {
    return base::Fail(base::Error::System("write", "/dev/stdout", errno != 0 ? errno : EIO));
  }
  return {};
}

base::Status selectNode(app::App& app, const std::vector<std::string>& args) {
  if (args.size() != 1) return base::Fail("usage: quorvel select-node <node-id>");
  const auto id = base::ParseInt64(args[0]);
  if (!id || *id <= 0) return base::Fail("node id must be a positive integer");
  if (auto refreshed = withTimeout([&](const base::Context& ctx) { return app.Refresh(ctx); }); !refreshed) {
    return refreshed;
  }
  if (selectedNode(app.Snapshot().Nodes, *id) == nullptr)
    return base::Fail("node " + std::to_string(*id) + " is not available");
  return app.SelectNode(*id);
}

}  // namespace cli
