/*
 * Tests of the report writers on hand-built snapshots. writeStatus is checked for each sign-in and
 * usage state, and writeNodes for layout and widths. Both are checked for how the service's text
 * reaches a pipe and a terminal. Each test renders into a string stream and compares the whole
 * output, with `terminal` set by the test or case.
 */
#include "cli/commands.h"

#include <gtest/gtest.h>

#include <sstream>

namespace cli {
namespace {

// Builds a node with only the fields the table prints; every other field keeps its default.
api::ExitNode Node(int64_t id, std::string region, std::string name, std::string status, std::string endpoint) {
  api::ExitNode node;
  node.ID = id;
  node.Region = std::move(region);
  node.Name = std::move(name);
  node.Status = std::move(status);
  node.Endpoint = std::move(endpoint);
  return node;
}

TEST(StatusReportTest, LinesForEachState) {
  app::Snapshot signedOut;
  signedOut.ServerURL = "https://api.example";
  signedOut.TunnelStatus = "Disconnected";

  // Each snapshot copies the one before and changes a few fields, so the cases differ only where
  // their names say.
  app::Snapshot offline = signedOut;
  offline.SignedIn = true;
  offline.SelectedNodeID = 12;

  app::Snapshot cycleUsedOnly = offline;
  cycleUsedOnly.TunnelStatus = "Connected";
  cycleUsedOnly.Account.OK = true;
  cycleUsedOnly.Account.Value.Email = "ada@example.com";
  cycleUsedOnly.Account.Value.UsedBytes = 999;
  cycleUsedOnly.Account.Value.QuotaBytes = 1073741824;
  // Only the cycle used figure is set, so the expected line pairs 1536 bytes with the plain quota
  // of 1073741824 bytes, written as 1.5 KB and 1.0 GB.
  cycleUsedOnly.Account.Value.CycleUsedBytes = 1536;

  app::Snapshot cycleQuotaOnly = cycleUsedOnly;
  cycleQuotaOnly.Account.Value.CycleUsedBytes.reset();
  // The plain used value 999 now shows, paired with the cycle quota.
  cycleQuotaOnly.Account.Value.CycleQuotaBytes = 0;  // present zero still counts

  struct Case {
    const char* name;
    app::Snapshot snapshot;
    std::string want;
  } cases[] = {
      {"signed out", signedOut, "Server: https://api.example\nSigned in: no\nTunnel: Disconnected\n"},
      {"signed in, nothing fetched", offline,
       "Server: https://api.example\nSigned in: yes\nTunnel: Disconnected\nSelected node: 12\n"},
      {"cycle used with plain quota", cycleUsedOnly,
       "Server: https://api.example\nSigned in: yes\nTunnel: Connected\nSelected node: 12\n"
       "Account: ada@example.com\nUsage: 1.5 KB / 1.0 GB\n"},
      {"plain used with cycle quota", cycleQuotaOnly,
       "Server: https://api.example\nSigned in: yes\nTunnel: Connected\nSelected node: 12\n"
       "Account: ada@example.com\nUsage: 999 B / 0 B\n"},
  };
  for (const auto& c : cases) {
    std::ostringstream out;
    writeStatus(c.snapshot, out, /*terminal=*/false);
    EXPECT_EQ(out.str(), c.want) << c.name;
  }
}

// The service's e-mail reaches a pipe as sent and a terminal escaped; the
// program's own lines are the same on both.
TEST(StatusReportTest, AccountEmailForPipeAndTerminal) {
  app::Snapshot snapshot;
  snapshot.ServerURL = "https://api.example";
  snapshot.TunnelStatus = "Connected";
  snapshot.Account.OK = true;
  // The e-mail holds ESC, a bell and a carriage return, which a terminal receives as \x1b, \a and
  // \r.
  snapshot.Account.Value.Email = "eve\x1b]0;owned\a@example.com\r";
  const std::string head = "Server: https://api.example\nSigned in: no\nTunnel: Connected\n";
  for (const auto& [terminal, email] :
       {std::pair{false, "eve\x1b]0;owned\a@example.com\r"}, std::pair{true, "eve\\x1b]0;owned\\a@example.com\\r"}}) {
    std::ostringstream out;
    writeStatus(snapshot, out, terminal);
    // No usage figures are set, so both forms expect 0 B / 0 B.
    EXPECT_EQ(out.str(), head + "Account: " + email + "\nUsage: 0 B / 0 B\n") << terminal;
  }
}

TEST(NodesTableTest, Layout) {
  app::Snapshot example;
  example.Nodes = {Node(3, "eu-west", "Paris 1", "online", "192.0.2.10:443"),
                   Node(12, "us-east", "Ashburn", "maintenance", "192.0.2.20:443")};
  // Only node 12 gets the star. The last column is unpadded, so node 3's row ends with the
  // endpoint's two spaces of padding and then nothing.
  example.SelectedNodeID = 12;

  app::Snapshot wide;
  wide.Nodes = {Node(1, "ap-northeast", "\xe6\x9d\xb1\xe4\xba\xac", "online", "198.51.100.7:51820"),
                Node(7, "eu", "Z\xc3\xbcrich", "online", "[2001:db8::1]:443")};
  // The names hold multi-byte UTF-8, and the expected padding counts code points, not bytes.
  wide.SelectedNodeID = 1;

  struct Case {
    const char* name;
    app::Snapshot snapshot;
    std::string want;
  } cases[] = {
      {"example", example,
       "ID  REGION   NAME     STATUS       ENDPOINT        SELECTED\n"
       "3   eu-west  Paris 1  online       192.0.2.10:443  \n"
       "12  us-east  Ashburn  maintenance  192.0.2.20:443  *\n"},
      {"empty", app::Snapshot{}, "ID  REGION  NAME  STATUS  ENDPOINT  SELECTED\n"},
      {"wide names", wide,
       "ID  REGION        NAME    STATUS  ENDPOINT            SELECTED\n"
       "1   ap-northeast  \xe6\x9d\xb1\xe4\xba\xac      online  198.51.100.7:51820  *\n"
       "7   eu            Z\xc3\xbcrich  online  [2001:db8::1]:443   \n"},
  };
  // An empty snapshot still writes the header, with each heading padded to its own width plus 2.
  for (const auto& c : cases) {
    std::ostringstream out;
    writeNodes(c.snapshot, out, /*terminal=*/false);
    EXPECT_EQ(out.str(), c.want) << c.name;
  }
}

// Cells hold what the service sent through a pipe and its escaped form on a
// terminal; either way the columns are as wide as the text written.
TEST(NodesTableTest, ServiceTextForPipeAndTerminal) {
  app::Snapshot snapshot;
  snapshot.Nodes = {Node(4, "\x1b[2J", "A\tB\nC", "on\rline",
                         "\xc2\x9b"
                         "0m"),
                    Node(10, "eu", "Paris", "online", "x")};
  // On a pipe the widths follow the raw text, so the four-code-point REGION cell gets four spaces.
  // On a terminal they follow the longer escaped forms, so the columns widen.
  snapshot.SelectedNodeID = 4;
  struct Case {
    bool terminal;
    std::string want;
  } cases[] = {
      {false,
       "ID  REGION  NAME   STATUS   ENDPOINT  SELECTED\n"
       "4   \x1b[2J    A\tB\nC  on\rline  \xc2\x9b"
       "0m       *\n"
       "10  eu      Paris  online   x         \n"},
      {true,
       "ID  REGION   NAME     STATUS    ENDPOINT  SELECTED\n"
       "4   \\x1b[2J  A\\tB\\nC  on\\rline  \\u009b0m  *\n"
       "10  eu       Paris    online    x         \n"},
  };
  // Only the service's cells change between the two forms; the id and the selection star are the
  // same in both.
  for (const auto& c : cases) {
    std::ostringstream out;
    writeNodes(snapshot, out, c.terminal);
    EXPECT_EQ(out.str(), c.want) << c.terminal;
  }
}

}  // namespace
}  // namespace cli
