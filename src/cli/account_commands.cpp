// "signin", "status", "nodes" and "select-node".
#include <array>
#include <cstdlib>

#include "base/strings.h"
#include "cli/columns.h"
#include "cli/commands.h"
#include "cli/flags.h"
#include "cli/printable.h"
#include "format/bytes.h"

namespace cli {

namespace {

// Appended after a blank line to the flag-parsing and missing-email errors, so the user sees the
// correct form.
constexpr const char* kSignInUsage = "usage: quorvel signin --email <email> --password <password> [--server <url>]";

}  // namespace

const char* yesNo(bool value) { return value ? "yes" : "no"; }

// The server defaults to the current snapshot's URL and the password to QUORVEL_PASSWORD. A flag
// given on the command line overwrites either, because Parse replaces the default value. The
// sign-in itself runs under the command deadline.
base::Status signIn(app::App& app, const std::vector<std::string>& args) {
  const app::Snapshot snapshot = app.Snapshot();
  const char* envPassword = std::getenv("QUORVEL_PASSWORD");
  FlagSet flags;
  flags.String("server", snapshot.ServerURL);
  flags.String("email", "");
  flags.String("password", envPassword != nullptr ? envPassword : "");
  if (auto parsed = flags.Parse(args); !parsed) {
    // The message gains the usage text, and the parse error is kept as the cause for callers that
    // look down the chain.
    return base::Fail(base::Error(parsed.error().message() + "\n\n" + kSignInUsage, parsed.error()));
  }
  // An e-mail of only white space counts as missing, but the value passed on to SignIn is the
  // untrimmed one as typed.
  if (base::TrimSpace(flags.Get("email")).empty()) {
    return base::Fail(std::string("signin requires --email\n\n") + kSignInUsage);
  }
  if (flags.Get("password").empty()) return base::Fail("signin requires --password or QUORVEL_PASSWORD");
  return withTimeout([&](const base::Context& ctx) {
    return app.SignIn(ctx, flags.Get("server"), flags.Get("email"), flags.Get("password"));
  });
}

void writeStatus(const app::Snapshot& snapshot, std::ostream& out, bool terminal) {
  out << "Server: " << snapshot.ServerURL << '\n';
  out << "Signed in: " << yesNo(snapshot.SignedIn) << '\n';
  out << "Tunnel: " << snapshot.TunnelStatus << '\n';
  if (snapshot.SelectedNodeID != 0) out << "Selected node: " << snapshot.SelectedNodeID << '\n';
  if (snapshot.Account.OK) {
    const api::Account& account = snapshot.Account.Value;
    // The cycle figures, when the service sends them, are the ones that count.
    const int64_t used = account.CycleUsedBytes.value_or(account.UsedBytes);
    const int64_t quota = account.CycleQuotaBytes.value_or(account.QuotaBytes);
    // In this report only the e-mail goes through OutsideText; the server URL and the tunnel
    // status above are written as they are.
    out << "Account: " << OutsideText(account.Email, terminal) << '\n';
    out << "Usage: " << format::Bytes(used) << " / " << format::Bytes(quota) << '\n';
  }
}

// Refresh failures are dropped, and the report is written from a snapshot taken after the refresh.
// The Flush result is ignored, so this command always succeeds.
base::Status status(app::App& app, Output& out) {
  // The report shows what is known even when the service is out of reach.
  if (app.Snapshot().SignedIn) {
    (void)withTimeout([&](const base::Context& ctx) { return app.Refresh(ctx); });
  } else {
    (void)app.RefreshTunnelStatus();
  }
  writeStatus(app.Snapshot(), out.stream(), out.terminal());
  (void)out.Flush();
  return {};
}

void writeNodes(const app::Snapshot& snapshot, std::ostream& out, bool terminal) {
  using Row = std::array<std::string_view, 6>;
  const Row header = {"ID", "REGION", "NAME", "STATUS", "ENDPOINT", "SELECTED"};
  // The texts a row's cells point to when they are not the node's own: its
  // id, and on a terminal the escaped texts. Each row is used before the
  // next one is made.
  std::array<std::string, 5> made;
  // The returned cells point into `made` and into the node, so each row must be measured or
  // written before the next call overwrites `made`. That is why the rows are rebuilt for the Write
  // pass.
  const auto row = [&](const api::ExitNode& node) {
    made[0] = std::to_string(node.ID);
    Row cells = {made[0],     node.Region,   node.Name,
                 node.Status, node.Endpoint, node.ID == snapshot.SelectedNodeID ? "*" : ""};
    if (terminal) {
      // Cells 1 to 4 hold the service's text; the id in cell 0 and the marker in cell 5 are not
      // escaped.
      for (size_t i = 1; i < made.size(); ++i) cells[i] = made[i] = Printable(cells[i]);
    }
    return cells;
  };
  Columns columns(2);
  columns.Fit(header);
  // Every row is fitted before any row is written, so all rows use the final widths.
  for (const auto& node : snapshot.Nodes) columns.Fit(row(node));
  columns.Write(out, header);
  for (const auto& node : snapshot.Nodes) columns.Write(out, row(node));
}

base::Status nodes(app::App& app, Output& out) {
  // A failed refresh ends the command with no table printed.
  if (auto refreshed = withTimeout([&](const base::Context& ctx) { return app.Refresh(ctx); }); !refreshed) {
    return refreshed;
  }
  writeNodes(app.Snapshot(), out.stream(), out.terminal());
  return out.Flush();
}

base::Status selectNode(app::App& app, const std::vector<std::string>& args) {
  if (args.size() != 1) return base::Fail("usage: quorvel select-node <node-id>");
  // The parse is strict: "+7" and "007" give 7, while "7x", zero and negative numbers are refused.
  const auto id = base::ParseInt64(args[0]);
  if (!id || *id <= 0) return base::Fail("node id must be a positive integer");
  // The id is checked against a freshly fetched node list, not the one cached from an earlier run.
  if (auto refreshed = withTimeout([&](const base::Context& ctx) { return app.Refresh(ctx); }); !refreshed) {
    return refreshed;
  }
  if (app::findNode(app.Snapshot().Nodes, *id) == nullptr)
    return base::Fail("node " + std::to_string(*id) + " is not available");
  return app.SelectNode(*id);
}

}  // namespace cli
