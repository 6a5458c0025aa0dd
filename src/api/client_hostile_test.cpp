// The client against a service that misbehaves on purpose or by accident:
// answers too large to hold, bodies that end early, silence, redirects that
// would carry credentials elsewhere, numbers and texts at the edges of what
// the records hold, and certificates outside their validity.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <thread>

#include "api/client.h"
#include "api/client_test_util.h"
#include "api/http_session.h"
#include "support/hostile_answers.h"
#include "support/scripted_server.h"

namespace api {
namespace {

using testing::ClientTestBase;
using testing::kNoDeadline;
using testing::kNodesPath;
using testing::kSessionPath;
using testing::MakeClient;
using testing::ScopedEnv;
using testsupport::RecordedRequest;
using testsupport::Reply;
using testsupport::ScriptedServer;
using testsupport::SilentListener;

constexpr size_t kGiB = size_t{1} << 30;

class HostileServiceTest : public ClientTestBase {
 protected:
  ScriptedServer server_;
};

TEST_F(HostileServiceTest, AnswersBeyondTheBoundAreCutOffEarly) {
  // The bound counts the bytes handed to us, so a small compressed answer
  // that expands past it is refused like a large plain one.
  const Reply bomb = testsupport::GzipBombReply(HttpSession::kMaxAnswerBytes + (size_t{4} << 20));
  ASSERT_LT(bomb.body.size(), size_t{1} << 20);
  struct Case {
    const char* name;
    std::function<Reply(std::shared_ptr<std::atomic<size_t>>)> reply;
  };
  const Case cases[] = {
      {"1 GiB announced", [](auto sent) { return testsupport::HugeReply(kGiB, true, sent); }},
      {"1 GiB chunked", [](auto sent) { return testsupport::HugeReply(kGiB, false, sent); }},
      {"gzip that expands past the bound", [&](auto) { return bomb; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto sent = std::make_shared<std::atomic<size_t>>(0);
    server_.On("GET", kNodesPath, [&](const RecordedRequest&) { return c.reply(sent); });
    auto client = MakeClient(server_.url());
    ASSERT_TRUE(client);
    auto nodes = client->Nodes(kNoDeadline);
    ASSERT_FALSE(nodes);
    EXPECT_EQ(nodes.error().message(), "server answer is larger than 32 MiB");
    // The client hung up instead of draining the rest.
    EXPECT_LT(sent->load(), kGiB / 4);
  }
}

TEST_F(HostileServiceTest, BodyThatEndsEarlyIsAFailureOfReading) {
  // What did arrive is a complete document: only the transfer itself tells
  // that the answer is not whole.
  std::string half = R"({"nodes": [{"id": 1}]})";
  half.resize(500, ' ');
  struct Case {
    const char* name;
    std::optional<size_t> announced;
    std::string want;
  };
  const Case cases[] = {
      {"Content-Length larger than the body", 1000, "transfer closed with 500 bytes remaining to read"},
      {"chunked without its last chunk", std::nullopt, "transfer closed with outstanding read data remaining"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.On("GET", kNodesPath,
               [&](const RecordedRequest&) { return testsupport::CutShortReply(half, c.announced); });
    auto client = MakeClient(server_.url());
    ASSERT_TRUE(client);
    auto nodes = client->Nodes(kNoDeadline);
    ASSERT_FALSE(nodes);
    EXPECT_EQ(nodes.error().message(), c.want);
  }
}

TEST_F(HostileServiceTest, SilenceAndTricklingEndAtTheDeadline) {
  // The limit covers the whole request: a server that keeps sending one
  // byte at a time never earns more time. It gives up after a few seconds so
  // that a client without such a limit fails this test rather than hangs.
  server_.On("GET", kNodesPath, [](const RecordedRequest&) {
    Reply reply;
    reply.contentType = "application/octet-stream";
    reply.stream = [](size_t offset) -> std::optional<std::string_view> {
      if (offset >= 60) return "";
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      return " ";
    };
    return reply;
  });
  SilentListener silent;
  ASSERT_NE(silent.port(), 0);
  const std::string silentURL = silent.url();
  struct Case {
    std::string baseURL;
    std::string want;
  };
  const Case cases[] = {
      {silentURL, "Get \"" + silentURL + kNodesPath + "\": context deadline exceeded"},
      {server_.url(), "context deadline exceeded"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.baseURL);
    auto client = MakeClient(c.baseURL);
    ASSERT_TRUE(client);
    auto nodes = client->Nodes(base::Context::WithTimeout(std::chrono::milliseconds(300)));
    ASSERT_FALSE(nodes);
    EXPECT_EQ(nodes.error().message(), c.want);
  }
  // Sign-in to the silent server: the body goes out, nothing comes back.
  auto client = MakeClient(silentURL, "");
  ASSERT_TRUE(client);
  auto session = client->SignIn(base::Context::WithTimeout(std::chrono::milliseconds(300)), "a@example.com", "pw",
                                "laptop", "linux");
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error().message(), "Post \"" + silentURL + kSessionPath + "\": context deadline exceeded");
}

TEST_F(HostileServiceTest, HeadersWithoutEndAreRefused) {
  // Each header line is short; only their sum grows without bound. The
  // server gives up after 64 MiB so that a client without a bound fails
  // this test rather than fills its memory.
  std::atomic<size_t> sent = 0;
  testsupport::RawServer endless([&](int fd) {
    std::string line = "HTTP/1.1 200 OK\r\n";
    const std::string header = "X-Padding: " + std::string(1000, 'p') + "\r\n";
    while (sent < (size_t{64} << 20)) {
      if (::send(fd, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) return;
      sent += line.size();
      line = header;
    }
  });
  auto client = MakeClient(endless.url());
  ASSERT_TRUE(client);
  auto nodes = client->Nodes(kNoDeadline);
  ASSERT_FALSE(nodes);
  // libcurl names the sizes in its own words after this.
  const std::string prefix = "Get \"" + endless.url() + kNodesPath + "\": too large response headers";
  EXPECT_TRUE(nodes.error().message().starts_with(prefix)) << nodes.error().message();
  EXPECT_LT(sent.load(), size_t{16} << 20);
}

TEST_F(HostileServiceTest, RedirectedSignInLeavesItsCredentialsBehind) {
  // Sign-in carries the password in its body and, with a URL that names a
  // user, basic credentials in a header; neither may reach another port.
  ScriptedServer other;
  other.On("GET", "/elsewhere", 200, R"({"token": "t"})");
  for (int status : {301, 302, 303}) {
    SCOPED_TRACE(status);
    server_.On("POST", kSessionPath,
               [&](const RecordedRequest&) { return testsupport::Redirect(other.url() + "/elsewhere", status); });
    auto client = MakeClient("http://alice:s3cret@127.0.0.1:" + std::to_string(server_.port()), "");
    ASSERT_TRUE(client);
    auto session = client->SignIn(kNoDeadline, "a@example.com", "pw-secret", "laptop", "linux");
    ASSERT_TRUE(session) << session.error().message();
    EXPECT_EQ(session->Token, "t");

    const auto first = server_.requests().back();
    EXPECT_EQ(first.Header("authorization"), "Basic YWxpY2U6czNjcmV0");
    EXPECT_NE(first.body.find("pw-secret"), std::string::npos);
    const auto redirected = other.requests().back();
    EXPECT_EQ(redirected.method, "GET");
    EXPECT_EQ(redirected.body, "");
    EXPECT_FALSE(redirected.HasHeader("authorization"));
  }
}

TEST_F(HostileServiceTest, NumbersAndTextsAtTheEdgesOfRealAnswers) {
  const std::string deep = std::string(5000, '[') + std::string(5000, ']');
  struct Case {
    const char* name;
    std::string body;
    std::string wantError;  // empty: success
    int64_t wantID = 0;
    std::string wantName;
  };
  const auto node = [](const std::string& id, const std::string& name = "n") {
    return R"({"nodes": [{"id": )" + id + R"(, "name": ")" + name + R"("}]})";
  };
  const auto idError = [](const std::string& number) {
    return "json: cannot decode number " + number + " into \"nodes.id\" of type integer";
  };
  const Case cases[] = {
      {"largest int64", node("9223372036854775807"), "", std::numeric_limits<int64_t>::max(), "n"},
      {"smallest int64", node("-9223372036854775808"), "", std::numeric_limits<int64_t>::min(), "n"},
      {"negative zero", node("-0"), "", 0, "n"},
      {"one past the largest", node("9223372036854775808"), idError("9223372036854775808"), 0, ""},
      {"one past the smallest", node("-9223372036854775809"), idError("-9223372036854775809"), 0, ""},
      {"past uint64 too", node("18446744073709551616"), idError("18446744073709551616"), 0, ""},
      {"fraction", node("7.0"), idError("7.0"), 0, ""},
      {"exponent", node("7e0"), idError("7e0"), 0, ""},
      {"signed exponent", node("70E-1"), idError("70E-1"), 0, ""},
      // JSON bounds no number; one past what a double holds is still a
      // number, refused only where an integer is wanted.
      {"exponent past any double", node("1e400"), idError("1e400"), 0, ""},
      {"400 digits", node("-1" + std::string(400, '0')), idError("-1" + std::string(400, '0')), 0, ""},
      {"ignored members past any double", R"({"nodes": [{"id": 3, "load": 1e400}], "total": -1E+999})", "", 3, ""},
      {"ignored member of 400 digits", R"({"nodes": [{"load": 1)" + std::string(400, '0') + R"(, "id": 3}]})", "", 3,
       ""},
      {"huge number beside a text that looks like one", R"({"nodes": [{"name": "1e400", "x": 2e400, "id": 3}]})", "", 3,
       "1e400"},
      {"huge number before a syntax error", R"({"nodes": [{"x": 1e400, "id": 3]})",
       "invalid character ']' at offset 31", 0, ""},
      {"deep nesting in the list", R"({"nodes": )" + deep + "}", "JSON nested too deeply", 0, ""},
      {"deep nesting in an ignored member", R"({"nodes": [], "extra": )" + deep + "}", "JSON nested too deeply", 0, ""},
      {"stray byte",
       node("5",
            "Frank\xff"
            "furt"),
       "", 5,
       "Frank\xEF\xBF\xBD"
       "furt"},
      {"overlong slash",
       node("5",
            "a\xc0\xaf"
            "b"),
       "", 5,
       "a\xEF\xBF\xBD\xEF\xBF\xBD"
       "b"},
      {"encoded surrogate", node("5", "\xed\xa0\x80"), "", 5, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"cut-off sequence", node("5", "z\xe6\x97"), "", 5, "z\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"beyond U+10FFFF", node("5", "\xf4\x90\x80\x80"), "", 5, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"valid text kept", node("5", "M\xc3\xbcnchen \xf0\x9f\x87\xa9\xf0\x9f\x87\xaa"), "", 5,
       "M\xc3\xbcnchen \xf0\x9f\x87\xa9\xf0\x9f\x87\xaa"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.On("GET", kNodesPath, 200, c.body);
    auto client = MakeClient(server_.url());
    ASSERT_TRUE(client);
    auto nodes = client->Nodes(kNoDeadline);
    if (!c.wantError.empty()) {
      ASSERT_FALSE(nodes);
      EXPECT_EQ(nodes.error().message(), c.wantError);
      continue;
    }
    ASSERT_TRUE(nodes) << nodes.error().message();
    ASSERT_EQ(nodes->size(), 1u);
    EXPECT_EQ((*nodes)[0].ID, c.wantID);
    EXPECT_EQ((*nodes)[0].Name, c.wantName);
  }
}

TEST_F(HostileServiceTest, ErrorAnswersWithHostileBodies) {
  // The server's own error text is shown as it is, broken bytes mended; a
  // body that cannot be read as an error object gives the status line.
  const std::string deep = std::string(5000, '[') + std::string(5000, ']');
  struct Case {
    const char* name;
    std::string body;
    std::string want;
  };
  const Case cases[] = {
      {"broken bytes in the text", "{\"error\": \"quota\xff\"}", "quota\xEF\xBF\xBD"},
      {"deep nesting beside the text", R"({"error": "x", "extra": )" + deep + "}",
       "server returned HTTP 403: Forbidden"},
      {"number past int64 in the account", R"({"error": "x", "account": {"id": 9223372036854775808}})",
       "server returned HTTP 403: Forbidden"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.On("GET", kNodesPath, 403, c.body);
    auto client = MakeClient(server_.url());
    ASSERT_TRUE(client);
    auto nodes = client->Nodes(kNoDeadline);
    ASSERT_FALSE(nodes);
    EXPECT_EQ(nodes.error().message(), c.want);
  }
}

class CertificateDatesTest : public ClientTestBase {
 protected:
  testsupport::TempDir scratch_{"quorvel-tls"};
  const std::string& dir_ = scratch_.path();
};

TEST_F(CertificateDatesTest, TrustedCertificateOutsideItsDatesIsRefused) {
  struct Case {
    const char* notBefore;
    const char* notAfter;
    std::string want;  // empty: accepted
  };
  const Case cases[] = {
      {"20200101000000Z", "20200102000000Z", "SSL certificate problem: certificate has expired"},
      {"20990101000000Z", "20990102000000Z", "SSL certificate problem: certificate is not yet valid"},
      // The same kind of certificate inside its dates: the refusals above
      // come from the dates alone.
      {"20200101000000Z", "20990102000000Z", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.notAfter);
    const std::string dir = dir_ + "/" + c.notBefore + "-" + c.notAfter;
    std::filesystem::create_directory(dir);
    auto tls = testsupport::MakeCertificateValidBetween(dir, c.notBefore, c.notAfter);
    ASSERT_TRUE(tls) << "the openssl command could not make a certificate";
    ScopedEnv file("SSL_CERT_FILE", tls->certPath);
    ScopedEnv noDir("SSL_CERT_DIR", std::nullopt);
    ScriptedServer server(*tls);
    server.On("GET", kNodesPath, 200, R"({"nodes": []})");
    auto client = MakeClient(server.url());
    ASSERT_TRUE(client);
    auto nodes = client->Nodes(kNoDeadline);
    if (c.want.empty()) {
      EXPECT_TRUE(nodes) << nodes.error().message();
      continue;
    }
    ASSERT_FALSE(nodes);
    EXPECT_EQ(nodes.error().message(), "Get \"" + server.url() + kNodesPath + "\": " + c.want);
    EXPECT_TRUE(server.requests().empty());
  }
}

}  // namespace
}  // namespace api
