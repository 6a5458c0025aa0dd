// The built program, run as a user runs it: exact output streams and exit
// statuses.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "fake_tools.h"
#include "program.h"
#include "program_fixture.h"
#include "scripted_server.h"
#include "test_env.h"

namespace {

using testsupport::ProgramResult;
using testsupport::RunProgram;

// Everything after the program name in the usage text. Tests prepend "Usage: " plus the name the
// program was invoked by, so one body serves both the absolute and the relative invocation; the
// unknown-command error adds one more blank line after it.
const std::string kUsageBody =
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
// Parse errors print this line after a blank line. Errors found after parsing succeeds, such as a
// missing password or a bad server URL, print no usage at all.
const std::string kSignInUsage = "usage: quorvel signin --email <email> --password <password> [--server <url>]";

// Tests use the fixture's bin_, state_ and Run members; Run also takes an environment map and an
// output kind.
class ProgramTest : public testsupport::ProgramFixture {};

TEST_F(ProgramTest, UsageText) {
  // Usage goes to stderr, never stdout, and exits 0 for each case: no arguments, any of the three
  // help spellings, and help followed by an extra word, which is ignored.
  for (const auto& args : std::vector<std::vector<std::string>>{{}, {"help"}, {"-h"}, {"--help"}, {"help", "extra"}}) {
    ProgramResult result = Run(args);
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "Usage: " + bin_ + kUsageBody);
  }
  // The name as invoked appears in the usage line.
  const std::string relativeName = std::filesystem::relative(bin_).string();
  // If the relative path happened to equal bin_, the check below could not tell the invoked name
  // from the built path.
  ASSERT_NE(relativeName, bin_);
  // RunProgram takes the full argv, argv[0] included, so the test picks the name the program sees
  // as invoked.
  ProgramResult relative = RunProgram({relativeName, "help"}, {{"XDG_CONFIG_HOME", state_.path()}});
  EXPECT_EQ(relative.err, "Usage: " + relativeName + kUsageBody);
}

// Signed in but the service is out of reach: the report shows what is known.
TEST_F(ProgramTest, StatusWhileServiceUnreachable) {
  std::string deadURL;
  {
    // The server lives only inside this block. deadURL keeps an address that was just served and
    // now refuses connections.
    testsupport::ScriptedServer gone;
    deadURL = gone.url();
  }
  state_.WriteFile("Quorvel/preferences.json", "{\"server_url\": \"" + deadURL + "\", \"selected_node_id\": 4}");
  state_.WriteFile("Quorvel/secrets/YXV0aF90b2tlbg.secret", "tok");
  ProgramResult result = Run({"status"});
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.err, "");
  // Status reports local state and exits 0 even though the account lookup cannot reach the
  // service.
  EXPECT_EQ(result.out, "Server: " + deadURL + "\nSigned in: yes\nTunnel: Disconnected\nSelected node: 4\n");

  ProgramResult nodes = Run({"nodes"});
  EXPECT_EQ(nodes.exitStatus, 1);
  EXPECT_EQ(nodes.out, "");
  // rfind at position 0 is a prefix test. Only the start of the connection error is fixed, and it
  // shows nodes first asks for the session path.
  EXPECT_EQ(nodes.err.rfind("Get \"" + deadURL + "/api/customer/v1/session\": failed to connect", 0), 0u) << nodes.err;
}

TEST_F(ProgramTest, UnknownCommands) {
  struct Case {
    std::string command;
    std::string quoted;
  } cases[] = {
      {"-help", R"("-help")"}, {"--h", R"("--h")"},         {"HELP", R"("HELP")"},       {"Status", R"("Status")"},
      {"a\tb", R"("a\tb")"},   {"bad\xff", R"("bad\xff")"}, {" status", R"(" status")"},
  };
  // Command matching is exact and case-sensitive. Near-miss help spellings, capitalised names, a
  // tab, a 0xff byte and a leading space are all unknown. The quoted form shows the tab escaped as
  // \t and the byte as \xff.
  for (const auto& c : cases) {
    ProgramResult result = Run({c.command});
    EXPECT_EQ(result.exitStatus, 1) << c.quoted;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "unknown command " + c.quoted + "\n\nUsage: " + bin_ + kUsageBody + "\n");
  }
}

TEST_F(ProgramTest, StartupFailuresStopEvenHelp) {
  state_.WriteFile("Quorvel/preferences.json", "");
  // An empty preferences file fails JSON decoding before any command runs, so even help exits 1.
  ProgramResult damaged = Run({"help"});
  EXPECT_EQ(damaged.exitStatus, 1);
  EXPECT_EQ(damaged.err, "unexpected end of JSON input\n");

  // std::nullopt removes the variable from the child's environment rather than setting it empty.
  ProgramResult noHome = RunProgram({bin_, "help"}, {{"XDG_CONFIG_HOME", std::nullopt}, {"HOME", std::nullopt}});
  EXPECT_EQ(noHome.exitStatus, 1);
  EXPECT_EQ(noHome.err, "neither $XDG_CONFIG_HOME nor $HOME are defined\n");

  // A relative configuration path is rejected, not resolved against the working directory.
  ProgramResult relative = RunProgram({bin_, "status"}, {{"XDG_CONFIG_HOME", "rel"}});
  EXPECT_EQ(relative.exitStatus, 1);
  EXPECT_EQ(relative.err, "path in $XDG_CONFIG_HOME is relative\n");
}

// A whitespace-only email counts as missing. The parser names flags with one dash whatever was
// typed, so --user=bob is reported as -user.
TEST_F(ProgramTest, SignInArgumentErrors) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"signin"}, "signin requires --email\n\n" + kSignInUsage + "\n"},
      {{"signin", "--email", "   "}, "signin requires --email\n\n" + kSignInUsage + "\n"},
      {{"signin", "--email", "a@b"}, "signin requires --password or QUORVEL_PASSWORD\n"},
      {{"signin", "--email"}, "flag needs an argument: -email\n\n" + kSignInUsage + "\n"},
      {{"signin", "-h"}, "flag: help requested\n\n" + kSignInUsage + "\n"},
      {{"signin", "--help"}, "flag: help requested\n\n" + kSignInUsage + "\n"},
      {{"signin", "--user=bob"}, "flag provided but not defined: -user\n\n" + kSignInUsage + "\n"},
      {{"signin", "--server", "ftp://x", "--email", "a", "--password", "p"},
       "server URL must start with http:// or https://\n"},
      {{"signin", "--server", "https://:443", "--email", "a", "--password", "p"},
       "enter a valid http or https server URL\n"},
  };
  for (const auto& c : cases) {
    ProgramResult result = Run(c.args);
    EXPECT_EQ(result.exitStatus, 1) << c.err;
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.out, "");
  }
}

// The user's own argument, echoed by the option parser, reaches a pipe as
// given and a terminal escaped; text the program makes itself is the same
// on both.
TEST_F(ProgramTest, EchoedArgumentExactThroughPipeEscapedOnTerminal) {
  // The flag name holds an escape sequence, a BEL and a 0xff byte. Only the name before "=" is
  // echoed back.
  const std::vector<std::string> args = {"signin", "--x\x1b]0;t\a\xff=1"};
  ProgramResult piped = Run(args);
  EXPECT_EQ(piped.exitStatus, 1);
  EXPECT_EQ(piped.err, "flag provided but not defined: -x\x1b]0;t\a\xff\n\n" + kSignInUsage + "\n");
  // With terminals for output, those three bytes come back as \x1b, \a and \xff, while the rest of
  // the message is unchanged.
  ProgramResult shown = Run(args, {}, testsupport::Outputs::kTerminals);
  EXPECT_EQ(shown.exitStatus, 1);
  EXPECT_EQ(shown.err, "flag provided but not defined: -x\\x1b]0;t\\a\\xff\n\n" + kSignInUsage + "\n");

  // These commands print only text the program forms itself. The unknown-command quote already
  // escapes the tab, so terminal and pipe output must match byte for byte.
  for (const auto& own : std::vector<std::vector<std::string>>{{"help"}, {"a\tb"}, {"status"}, {"select-node", "0"}}) {
    ProgramResult onPipes = Run(own);
    ProgramResult onTerminals = Run(own, {}, testsupport::Outputs::kTerminals);
    EXPECT_EQ(onTerminals.exitStatus, onPipes.exitStatus) << own[0];
    EXPECT_EQ(onTerminals.out, onPipes.out) << own[0];
    EXPECT_EQ(onTerminals.err, onPipes.err) << own[0];
  }
}

// A report that cannot be written: "nodes" fails with the error the write
// met; "status" ignores it.
TEST_F(ProgramTest, ReportToAFullDevice) {
  testsupport::ScriptedServer server;
  // Session, nodes and devices answers are scripted, with one node, so nodes has a row to write.
  server.On("GET", "/api/customer/v1/session", 200, R"({"account": {"id": 3, "email": "a@example.com"}})");
  server.On("GET", "/api/customer/v1/nodes", 200, R"({"nodes": [{"id": 1, "name": "one"}]})");
  server.On("GET", "/api/customer/v1/devices", 200, R"({"devices": []})");
  state_.WriteFile("Quorvel/preferences.json", "{\"server_url\": \"" + server.url() + "\", \"selected_node_id\": 1}");
  state_.WriteFile("Quorvel/secrets/YXV0aF90b2tlbg.secret", "tok");
  const auto toFullDevice = [&](const std::string& command) {
    // The shell sends stdout to /dev/full, where every write fails with no space left. "$0" is
    // bin_, passed after the script, and exec makes the exit status and stderr the program's own.
    return testsupport::RunQuorvel("/bin/sh", state_.path(), {"-c", "exec \"$0\" " + command + " >/dev/full", bin_});
  };
  ProgramResult nodes = toFullDevice("nodes");
  EXPECT_EQ(nodes.exitStatus, 1);
  EXPECT_EQ(nodes.err, "write /dev/stdout: no space left on device\n");
  ProgramResult status = toFullDevice("status");
  EXPECT_EQ(status.exitStatus, 0);
  EXPECT_EQ(status.err, "");
}

TEST_F(ProgramTest, SignedOutCommands) {
  struct Case {
    std::vector<std::string> args;
    int exitStatus;
    std::string out;
    std::string err;
  } cases[] = {
      {{"status", "extra"}, 0, "Server: https://api.quorvel.com\nSigned in: no\nTunnel: Disconnected\n", ""},
      {{"nodes"}, 1, "", "sign in first\n"},
      {{"select-node"}, 1, "", "usage: quorvel select-node <node-id>\n"},
      {{"select-node", "1", "2"}, 1, "", "usage: quorvel select-node <node-id>\n"},
      {{"select-node", "0"}, 1, "", "node id must be a positive integer\n"},
      {{"select-node", "-3"}, 1, "", "node id must be a positive integer\n"},
      {{"select-node", "abc"}, 1, "", "node id must be a positive integer\n"},
      {{"select-node", "1.5"}, 1, "", "node id must be a positive integer\n"},
      {{"select-node", "7"}, 1, "", "sign in first\n"},
      {{"connect"}, 1, "", "sign in first\n"},
      {{"disconnect", "now"}, 1, "", "awg-quick is required; install AmneziaWG tools before connecting\n"},
      {{"signout"}, 0, "", ""},
  };
  for (const auto& c : cases) {
    ProgramResult result = Run(c.args);
    EXPECT_EQ(result.exitStatus, c.exitStatus) << c.args[0];
    EXPECT_EQ(result.out, c.out) << c.args[0];
    EXPECT_EQ(result.err, c.err) << c.args[0];
  }
}

// The whole program against the development service, with fake AmneziaWG
// tools and sudo on PATH.
TEST_F(ProgramTest, SessionAndTunnelAgainstDevService) {
  testsupport::DevService service({"--password", "pw"});
  if (!service.ok()) GTEST_SKIP() << "QUORVEL_DEVSERVICE is not set or did not start";
  testsupport::FakeTools tools({"awg", "awg-quick", "sudo"}, testsupport::FakeTools::SearchPath::kFakesAndSystem);
  std::map<std::string, std::optional<std::string>> env = {{"PATH", tools.BinDir() + ":/usr/bin:/bin"}};

  // The URL has a trailing slash and the email has surrounding spaces. Status below shows the URL
  // without the slash and the email trimmed, so both are normalised before saving.
  ProgramResult signin = Run({"signin", "--server", service.url() + "/", "--email", " demo@quorvel.test "},
                             {{"QUORVEL_PASSWORD", "pw"}, {"PATH", env["PATH"]}});
  ASSERT_EQ(signin.exitStatus, 0) << signin.err;
  EXPECT_EQ(signin.out + signin.err, "");

  ProgramResult status = Run({"status"}, env);
  EXPECT_EQ(status.exitStatus, 0);
  EXPECT_EQ(status.out.substr(0, status.out.find("Selected node")),
            "Server: " + service.url() + "\nSigned in: yes\nTunnel: Disconnected\n");
  EXPECT_NE(status.out.find("Account: demo@quorvel.test\nUsage: "), std::string::npos) << status.out;

  ProgramResult nodes = Run({"nodes"}, env);
  EXPECT_EQ(nodes.exitStatus, 0);
  EXPECT_EQ(nodes.out.substr(0, 4), "ID  ");

  // "+2" and "002" both select node 2, which status then reports as plain "2".
  for (const auto& [arg, want] : std::vector<std::pair<std::string, std::string>>{{"+2", "2"}, {"002", "2"}}) {
    ProgramResult select = Run({"select-node", arg}, env);
    EXPECT_EQ(select.exitStatus, 0) << select.err;
    EXPECT_NE(Run({"status"}, env).out.find("Selected node: " + want + "\n"), std::string::npos);
  }
  // An id the service does not offer is refused. The check below shows the earlier selection, 2,
  // is kept.
  ProgramResult missing = Run({"select-node", "99"}, env);
  EXPECT_EQ(missing.err, "node 99 is not available\n");
  EXPECT_NE(Run({"status"}, env).out.find("Selected node: 2\n"), std::string::npos);

  ProgramResult connect = Run({"connect"}, env);
  ASSERT_EQ(connect.exitStatus, 0) << connect.err;
  EXPECT_EQ(connect.out + connect.err, "");
  const std::string conf = state_.path() + "/Quorvel/quorvel0.conf";
  struct stat st {};
  ASSERT_EQ(::stat(conf.c_str(), &st), 0);
  // The tunnel configuration holds the private key, so only the owner may read or write it.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Run as root, the tool is called directly; otherwise the call goes through sudo with the same
  // arguments.
  const std::string expectedUp = ::geteuid() == 0 ? "awg-quick up " + conf : "sudo awg-quick up " + conf;
  const auto calls = tools.Calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), expectedUp), calls.end());
  // The fake tool keeps the configuration it was handed. It must equal the saved file and begin
  // with the interface section and private key line.
  EXPECT_EQ(tools.UpConfig(), state_.ReadFile("Quorvel/quorvel0.conf"));
  EXPECT_EQ(tools.UpConfig().rfind("[Interface]\nPrivateKey = ", 0), 0u);
  EXPECT_NE(Run({"status"}, env).out.find("Tunnel: Connected\n"), std::string::npos);

  ProgramResult disconnect = Run({"disconnect"}, env);
  EXPECT_EQ(disconnect.exitStatus, 0) << disconnect.err;
  EXPECT_FALSE(tools.TunnelUp());
  // Already down: awg-quick says so, and that is success.
  EXPECT_EQ(Run({"disconnect"}, env).exitStatus, 0);

  ProgramResult signout = Run({"signout"}, env);
  EXPECT_EQ(signout.exitStatus, 0) << signout.err;
  // After sign-out the server URL stays in preferences while the sign-in state is cleared.
  EXPECT_EQ(Run({"status"}, env).out, "Server: " + service.url() + "\nSigned in: no\nTunnel: Disconnected\n");
  // The private key never shows up in any output.
  const std::string key = state_.ReadFile("Quorvel/secrets/cHJpdmF0ZV9rZXk.secret");
  // The key file must hold exactly 44 bytes. A wrong or empty read here would make the search
  // below pass vacuously.
  ASSERT_EQ(key.size(), 44u);
  // Both streams of every saved run are searched, failures included.
  for (const auto& result : {signin, status, nodes, connect, disconnect, signout}) {
    EXPECT_EQ((result.out + result.err).find(key), std::string::npos);
  }
}

}  // namespace
