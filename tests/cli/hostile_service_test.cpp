// The built program against a service that misbehaves: whatever the answer,
// one error line, exit status 1, little memory, and the state directory
// exactly as it was.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>

#include "base/strings.h"
#include "hostile_answers.h"
#include "program.h"
#include "program_fixture.h"
#include "scripted_server.h"
#include "test_env.h"

namespace {

using testsupport::ProgramResult;
using testsupport::RecordedRequest;
using testsupport::Reply;
using testsupport::ScriptedServer;

constexpr const char* kSessionPath = "/api/customer/v1/session";
constexpr const char* kNodesPath = "/api/customer/v1/nodes";
constexpr const char* kDevicesPath = "/api/customer/v1/devices";
constexpr size_t kGiB = size_t{1} << 30;
// Far below the answers of a gigabyte, far above what the program needs.
constexpr long kMemoryCeilingKiB = 128 * 1024;
// A program built with AddressSanitizer holds shadow memory and keeps what
// it frees in quarantine: its figures say nothing about the program itself.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif
// 32 bytes, base64: only its being left alone matters.
constexpr const char* kPrivateKey = "YWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWE=";

class HostileServiceProgramTest : public testsupport::ProgramFixture {
 protected:
  // Honest answers to the requests that come before the one a case spoils.
  static void AnswerHonestly(ScriptedServer& server) {
    server.On("GET", kSessionPath, 200, R"({"account": {"id": 3, "email": "a@example.com"}})");
    server.On("GET", kNodesPath, 200, R"({"nodes": [{"id": 1, "name": "one"}, {"id": 4, "name": "four"}]})");
    server.On("GET", kDevicesPath, 200, R"({"devices": []})");
  }

  void SignedInAt(const std::string& url) {
    state_.WriteFile("Quorvel/preferences.json", "{\"server_url\": \"" + url + "\", \"selected_node_id\": 4}");
    state_.WriteFile("Quorvel/secrets/YXV0aF90b2tlbg.secret", "tok");
    state_.WriteFile("Quorvel/secrets/cHJpdmF0ZV9rZXk.secret", kPrivateKey);
  }

  // Every file under the state directory with its mode and bytes; a file
  // left behind shows up as an entry of its own.
  std::map<std::string, std::string> StateFiles() const {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(state_.path())) {
      const std::string name = std::filesystem::relative(entry.path(), state_.path()).string();
      if (entry.is_directory()) {
        files[name + "/"] = "";
        continue;
      }
      struct stat st {};
      ::lstat(entry.path().c_str(), &st);
      files[name] = std::to_string(st.st_mode & 07777) + ":" + state_.ReadFile(name);
    }
    return files;
  }

  // The peak resident size of this process, in KiB.
  static long OwnPeakKiB() {
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
  }

  ProgramResult Run(std::vector<std::string> args, testsupport::Environment env = {},
                    testsupport::Outputs outputs = testsupport::Outputs::kPipes) {
    // A child reports at least the peak of the process that started it: the
    // kernel counts the memory it ran in until its exec. Its figure tells
    // about the program only while ours stays below the ceiling, as it does
    // when ctest runs each test in a process of its own.
    tooLarge_ = tooLarge_ || OwnPeakKiB() >= kMemoryCeilingKiB;
    return ProgramFixture::Run(std::move(args), std::move(env), outputs);
  }

  void TearDown() override {
    if (tooLarge_ && !kSanitized) {
      GTEST_SKIP() << "this process was too large to measure the memory of the program it ran";
    }
  }

  // A failed command: one line on standard error, nothing on standard
  // output, and a state directory that is byte for byte what it was.
  void ExpectCleanFailure(const ProgramResult& result, const std::string& want,
                          const std::map<std::string, std::string>& before) {
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, want + "\n");
    EXPECT_EQ(StateFiles(), before);
    if (!tooLarge_ && !kSanitized) {
      EXPECT_LT(result.peakRssKiB, kMemoryCeilingKiB);
    }
  }

  bool tooLarge_ = false;
};

TEST_F(HostileServiceProgramTest, EveryCommandFailsCleanly) {
  ScriptedServer server;
  AnswerHonestly(server);
  SignedInAt(server.url());
  // The state as the program itself writes it, and proof that the honest
  // answers are enough for the commands below.
  ProgramResult honest = Run({"nodes"});
  ASSERT_EQ(honest.exitStatus, 0) << honest.err;
  const auto before = StateFiles();
  ASSERT_TRUE(before.count("Quorvel/preferences.json"));

  const std::string deep = std::string(5000, '[') + std::string(5000, ']');
  const std::vector<std::string> nodes = {"nodes"};
  const std::vector<std::string> select = {"select-node", "1"};
  const std::vector<std::string> signIn = {"signin",        "--server",   server.url(), "--email",
                                           "a@example.com", "--password", "pw"};
  const auto fixed = [](std::string body) {
    return [body](const RecordedRequest&) {
      Reply reply;
      reply.body = body;
      return reply;
    };
  };
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* method;
    const char* path;  // the request that gets the hostile answer
    testsupport::ScriptedServer::Handler reply;
    std::string want;
  };
  const std::string tooLarge = "server answer is larger than 32 MiB";
  const Case cases[] = {
      {"1 GiB announced", nodes, "GET", kDevicesPath,
       [](const RecordedRequest&) { return testsupport::HugeReply(kGiB, true); }, tooLarge},
      {"1 GiB chunked", signIn, "POST", kSessionPath,
       [](const RecordedRequest&) { return testsupport::HugeReply(kGiB, false); }, tooLarge},
      {"gzip that expands to 64 MiB", select, "GET", kNodesPath,
       [bomb = testsupport::GzipBombReply(size_t{64} << 20)](const RecordedRequest&) { return bomb; }, tooLarge},
      {"body cut short", nodes, "GET", kSessionPath,
       [](const RecordedRequest&) { return testsupport::CutShortReply(std::string(500, ' '), 1000); },
       "transfer closed with 500 bytes remaining to read"},
      {"chunked body cut short", signIn, "POST", kSessionPath,
       [](const RecordedRequest&) { return testsupport::CutShortReply(R"({"token": "new"})", std::nullopt); },
       "transfer closed with outstanding read data remaining"},
      {"redirect to ftp", nodes, "GET", kSessionPath,
       [](const RecordedRequest&) { return testsupport::Redirect("ftp://127.0.0.1:1/x"); },
       "Get \"" + server.url() + kSessionPath + "\": protocol \"ftp\" not supported or disabled in libcurl"},
      {"redirect to itself", select, "GET", kNodesPath,
       [&](const RecordedRequest&) { return testsupport::Redirect(server.url() + kNodesPath); },
       "Get \"" + server.url() + kNodesPath + "\": maximum (10) redirects followed"},
      {"account id past int64", nodes, "GET", kSessionPath,
       fixed(R"({"account": {"id": 9223372036854775808, "email": "a@example.com"}})"),
       "json: cannot decode number 9223372036854775808 into \"account.id\" of type integer"},
      {"node id below int64", select, "GET", kNodesPath, fixed(R"({"nodes": [{"id": -9223372036854775809}]})"),
       "json: cannot decode number -9223372036854775809 into \"nodes.id\" of type integer"},
      {"node id with an exponent", nodes, "GET", kNodesPath, fixed(R"({"nodes": [{"id": 1e2}]})"),
       "json: cannot decode number 1e2 into \"nodes.id\" of type integer"},
      {"token nested deeply", signIn, "POST", kSessionPath, fixed(R"({"token": )" + deep + "}"),
       "JSON nested too deeply"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AnswerHonestly(server);
    server.On(c.method, c.path, c.reply);
    ExpectCleanFailure(Run(c.args), c.want, before);
  }
}

TEST_F(HostileServiceProgramTest, HeadersWithoutEnd) {
  testsupport::RawServer endless([](int fd) {
    std::string line = "HTTP/1.1 200 OK\r\n";
    const std::string header = "X-Padding: " + std::string(1000, 'p') + "\r\n";
    for (size_t sent = 0; sent < (size_t{64} << 20); sent += line.size(), line = header) {
      if (::send(fd, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) return;
    }
  });
  SignedInAt(endless.url());
  const auto before = StateFiles();
  ProgramResult result = Run({"nodes"});
  // libcurl names the sizes in its own words after this.
  const std::string prefix = "Get \"" + endless.url() + kSessionPath + "\": too large response headers: ";
  EXPECT_TRUE(result.err.starts_with(prefix)) << result.err;
  EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;
  ExpectCleanFailure(result, result.err.substr(0, result.err.size() - 1), before);
}

TEST_F(HostileServiceProgramTest, TrustedCertificateOutsideItsDates) {
  testsupport::TempDir certs;
  auto tls = testsupport::MakeCertificateValidBetween(certs.path(), "20200101000000Z", "20200102000000Z");
  ASSERT_TRUE(tls) << "the openssl command could not make a certificate";
  ScriptedServer server(*tls);
  AnswerHonestly(server);
  SignedInAt(server.url());
  const auto before = StateFiles();
  const std::map<std::string, std::optional<std::string>> trust = {{"SSL_CERT_FILE", tls->certPath},
                                                                   {"SSL_CERT_DIR", std::nullopt}};
  const std::string expired = "SSL certificate problem: certificate has expired";
  ExpectCleanFailure(Run({"nodes"}, trust), "Get \"" + server.url() + kSessionPath + "\": " + expired, before);
  ExpectCleanFailure(Run({"signin", "--server", server.url(), "--email", "a@example.com", "--password", "pw"}, trust),
                     "Post \"" + server.url() + kSessionPath + "\": " + expired, before);
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(HostileServiceProgramTest, BrokenTextInNodeNamesIsMended) {
  ScriptedServer server;
  AnswerHonestly(server);
  server.On("GET", kNodesPath, 200,
            "{\"nodes\": [{\"id\": 4, \"name\": \"Frank\xff"
            "furt\", \"region\": \"\xc0\xaf\"}]}");
  SignedInAt(server.url());
  ProgramResult result = Run({"nodes"});
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out,
            "ID  REGION  NAME        STATUS  ENDPOINT  SELECTED\n"
            "4   \xEF\xBF\xBD\xEF\xBF\xBD      Frank\xEF\xBF\xBD"
            "furt                    *\n");
}

// Whether `text` holds a character that a terminal acts on, other than
// those in `allowed`: a C0 or C1 control or DEL, or a byte of invalid
// UTF-8, which a terminal in an 8-bit mode may take for a C1 control.
bool HasControlCharacters(std::string_view text, std::string_view allowed) {
  while (!text.empty()) {
    const base::Rune r = base::DecodeRune(text);
    const bool control = r.value < 0x20 || (r.value >= 0x7f && r.value < 0xa0);
    if (control && allowed.find(text[0]) == std::string_view::npos) return true;
    text.remove_prefix(r.size);
  }
  return false;
}

// What the service names and says reaches a pipe byte for byte, for the
// programs that read it, and a terminal only escaped: no escape sequence,
// carriage return or bell of the service's acts on the screen, and the
// table is as wide as the text it shows.
TEST_F(HostileServiceProgramTest, ServiceTextExactThroughPipesEscapedOnTerminals) {
  using testsupport::Outputs;
  ScriptedServer server;
  AnswerHonestly(server);
  server.On("GET", kSessionPath, 200, R"({"account": {"id": 3, "email": "eve\u001b]0;owned\u0007@example.com"}})");
  server.On("GET", kNodesPath, 200,
            R"({"nodes": [{"id": 4, "name": "A\tB\nC", "region": "\u001b[2J\r", "endpoint": "\u009b0m"},)"
            R"( {"id": 10, "name": "Paris", "region": "eu"}]})");
  SignedInAt(server.url());

  const ProgramResult pipedNodes = Run({"nodes"});
  EXPECT_EQ(pipedNodes.exitStatus, 0) << pipedNodes.err;
  EXPECT_EQ(pipedNodes.out,
            "ID  REGION  NAME   STATUS  ENDPOINT  SELECTED\n"
            "4   \x1b[2J\r   A\tB\nC          \xc2\x9b"
            "0m       *\n"
            "10  eu      Paris                    \n");
  const ProgramResult shownNodes = Run({"nodes"}, {}, Outputs::kTerminals);
  EXPECT_EQ(shownNodes.exitStatus, 0) << shownNodes.err;
  EXPECT_EQ(shownNodes.out,
            "ID  REGION     NAME     STATUS  ENDPOINT  SELECTED\n"
            "4   \\x1b[2J\\r  A\\tB\\nC          \\u009b0m  *\n"
            "10  eu         Paris                      \n");
  EXPECT_FALSE(HasControlCharacters(shownNodes.out, "\n"));

  const std::string statusHead =
      "Server: " + server.url() + "\nSigned in: yes\nTunnel: Disconnected\nSelected node: 4\n";
  const ProgramResult pipedStatus = Run({"status"});
  EXPECT_EQ(pipedStatus.out, statusHead + "Account: eve\x1b]0;owned\a@example.com\nUsage: 0 B / 0 B\n");
  const ProgramResult shownStatus = Run({"status"}, {}, Outputs::kTerminals);
  EXPECT_EQ(shownStatus.out, statusHead + "Account: eve\\x1b]0;owned\\a@example.com\nUsage: 0 B / 0 B\n");
  EXPECT_FALSE(HasControlCharacters(shownStatus.out, "\n"));

  // The envelope's error text is the whole message; a message may span
  // lines on a terminal too.
  server.On("GET", kNodesPath, 403, R"({"error": "denied\u001b[2J\rquorvel: ok\u009b0m\u0007\tx\ny"})");
  const ProgramResult pipedError = Run({"nodes"});
  EXPECT_EQ(pipedError.exitStatus, 1);
  EXPECT_EQ(pipedError.out, "");
  EXPECT_EQ(pipedError.err,
            "denied\x1b[2J\rquorvel: ok\xc2\x9b"
            "0m\a\tx\ny\n");
  const ProgramResult shownError = Run({"nodes"}, {}, Outputs::kTerminals);
  EXPECT_EQ(shownError.exitStatus, 1);
  EXPECT_EQ(shownError.out, "");
  EXPECT_EQ(shownError.err, "denied\\x1b[2J\\rquorvel: ok\\u009b0m\\a\tx\ny\n");
  EXPECT_FALSE(HasControlCharacters(shownError.err, "\n\t"));
}

}  // namespace
