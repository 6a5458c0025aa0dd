// The HTTP layer as the client uses it: connection reuse, redirects, TLS
// trust, deadlines, the answer size bound and the form of send failures.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "api/client.h"
#include "api/client_test_util.h"
#include "api/curl_library.h"
#include "api/http_session.h"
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

constexpr const char* kEmptyNodes = R"({"nodes": []})";

class TransportTest : public ClientTestBase {
 protected:
  ScriptedServer server_;
};

// A loopback port that nothing listens on.
int ClosedPort() {
  // Binding to port 0 lets the kernel choose a free loopback port, which getsockname reads back;
  // the socket is closed before returning, so nothing listens there and a connection to it is
  // refused.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

// Seven requests of four methods, including an error answer, must all travel over the one
// connection the server accepts. Account has no script, so the server answers 404.
TEST_F(TransportTest, RequestsOfOneClientShareOneConnection) {
  server_.On("GET", kNodesPath, 200, kEmptyNodes);
  server_.On("GET", "/api/customer/v1/devices", 200, R"({"devices": []})");
  server_.On("POST", "/api/customer/v1/devices", 200, R"({"device": {"id": 1}})");
  server_.On("DELETE", "/api/customer/v1/session", 204, "");
  auto client = MakeClient(server_.url());
  ASSERT_TRUE(client);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(client->Nodes(kNoDeadline));
  ASSERT_TRUE(client->Devices(kNoDeadline));
  EXPECT_FALSE(client->Account(kNoDeadline));  // 404: an error answer keeps the connection too
  ASSERT_TRUE(client->CreateDevice(kNoDeadline, "n", "linux", "k"));
  ASSERT_TRUE(client->SignOut(kNoDeadline));
  EXPECT_EQ(server_.requests().size(), 7u);
  EXPECT_EQ(server_.connections(), 1u);
}

// The 307 is followed to the second server, but the Bearer token stays with the first; accept
// still reaches the second, so only the credential is dropped.
TEST_F(TransportTest, RedirectToAnotherPortDoesNotCarryTheToken) {
  ScriptedServer other;
  other.On("GET", kNodesPath, 200, R"({"nodes": [{"id": 9}]})");
  server_.On("GET", kNodesPath,
             [&](const RecordedRequest&) { return testsupport::Redirect(other.url() + kNodesPath, 307); });
  auto client = MakeClient(server_.url());
  ASSERT_TRUE(client);
  auto nodes = client->Nodes(kNoDeadline);
  ASSERT_TRUE(nodes) << nodes.error().message();
  ASSERT_EQ(nodes->size(), 1u);
  EXPECT_EQ((*nodes)[0].ID, 9);

  ASSERT_EQ(server_.requests().size(), 1u);
  EXPECT_EQ(server_.requests()[0].Header("authorization"), "Bearer T0k");
  ASSERT_EQ(other.requests().size(), 1u);
  EXPECT_FALSE(other.requests()[0].HasHeader("authorization"));
  EXPECT_EQ(other.requests()[0].Header("accept"), "application/json");
}

// Redirects to file, ftp and gopher are refused, and so is a loop back to the same URL; each
// failure names the URL first requested. Count: one request per refused scheme, plus the loop's
// first request and ten followed redirects, 3 + 11.
TEST_F(TransportTest, RefusesRedirectsOutsideHttp) {
  const std::string self = server_.url() + kNodesPath;
  const std::string targets[] = {"file:///etc/passwd", "ftp://127.0.0.1:1/x", "gopher://127.0.0.1:1/x", self};
  for (const auto& target : targets) {
    SCOPED_TRACE(target);
    // target is captured by reference, which holds because the client finishes the request before
    // the loop advances.
    server_.On("GET", kNodesPath, [&](const RecordedRequest&) { return testsupport::Redirect(target); });
    auto client = MakeClient(server_.url());
    ASSERT_TRUE(client);
    auto nodes = client->Nodes(kNoDeadline);
    ASSERT_FALSE(nodes);
    EXPECT_TRUE(nodes.error().message().starts_with("Get \"" + self + "\": ")) << nodes.error().message();
  }
  // The loop back to itself stops after the tenth redirect.
  EXPECT_EQ(server_.requests().size(), 3u + 11u);
}

// The bound is inclusive: an answer of exactly kMaxAnswerBytes is accepted and one byte more
// fails, with a message giving the bound as 32 MiB. The same client serves both calls.
TEST_F(TransportTest, BoundsTheAnswerBody) {
  // Sign-out reads the whole answer but does not decode it. The answer is
  // sent uncompressed so that the test spends no time in gzip.
  auto answer = [](size_t size) {
    return [body = std::string(size, 'x')](const RecordedRequest&) {
      Reply reply;
      reply.body = body;
      reply.contentType = "application/octet-stream";
      return reply;
    };
  };
  auto client = MakeClient(server_.url());
  ASSERT_TRUE(client);
  server_.On("DELETE", "/api/customer/v1/session", answer(HttpSession::kMaxAnswerBytes));
  auto fits = client->SignOut(kNoDeadline);
  EXPECT_TRUE(fits) << fits.error().message();

  server_.On("DELETE", "/api/customer/v1/session", answer(HttpSession::kMaxAnswerBytes + 1));
  auto tooLarge = client->SignOut(kNoDeadline);
  ASSERT_FALSE(tooLarge);
  EXPECT_EQ(tooLarge.error().message(), "server answer is larger than 32 MiB");
}

// A deadline already a second past fails before anything is sent: the message is the method and
// URL followed by 'context deadline exceeded', the cause carries that text alone, and the server
// records no request.
TEST_F(TransportTest, DeadlineThatHasPassedSendsNothing) {
  auto client = MakeClient(server_.url());
  ASSERT_TRUE(client);
  auto expired = base::Context::WithDeadline(base::Context::Clock::now() - std::chrono::seconds(1));
  auto nodes = client->Nodes(expired);
  ASSERT_FALSE(nodes);
  EXPECT_EQ(nodes.error().message(), "Get \"" + server_.url() + kNodesPath + "\": context deadline exceeded");
  ASSERT_NE(nodes.error().cause(), nullptr);
  EXPECT_EQ(nodes.error().cause()->message(), "context deadline exceeded");
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(TransportTest, DeadlineEndsARequestInFlight) {
  // A deadline that passes before the answer's headers fails the sending;
  // one that passes while the body is read fails the reading, which is
  // not wrapped. Both answers come after a redirect, whose own headers must
  // not count as the answer's.
  struct Case {
    const char* path;
    bool stallBeforeHeaders;
    bool wantSendFailure;
  };
  // The first case holds the answer 1500 ms before its headers; the second sends headers at once
  // and delays the body by 1500 ms. Both are reached through a redirect from the nodes path.
  const Case cases[] = {{"/stalls-before-headers", true, true}, {"/stalls-in-body", false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // The handlers copy the case: the stalled one may still be running on
    // the server's thread after this test body has returned.
    server_.On("GET", kNodesPath,
               [this, c](const RecordedRequest&) { return testsupport::Redirect(server_.url() + c.path); });
    server_.On("GET", c.path, [c](const RecordedRequest&) {
      if (c.stallBeforeHeaders) std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      Reply reply;
      reply.body = kEmptyNodes;
      reply.contentType = "application/octet-stream";
      if (!c.stallBeforeHeaders) reply.bodyDelay = std::chrono::milliseconds(1500);
      return reply;
    });
    auto client = MakeClient(server_.url());
    ASSERT_TRUE(client);
    // 300 ms is far below either 1500 ms stall, so the deadline fires while the client is still
    // waiting.
    auto nodes = client->Nodes(base::Context::WithTimeout(std::chrono::milliseconds(300)));
    ASSERT_FALSE(nodes);
    // A send failure names the URL first requested, not the redirect target; a read failure
    // carries no prefix.
    const std::string prefix = c.wantSendFailure ? "Get \"" + server_.url() + kNodesPath + "\": " : "";
    EXPECT_EQ(nodes.error().message(), prefix + "context deadline exceeded");
  }
}

// Connecting to a closed port fails the send; the message shows the URL with the password replaced
// by *** and the user name kept, and the connect failure stays as a non-empty cause. Sign-out
// shows DELETE as Delete.
TEST_F(TransportTest, SendFailureNamesMethodAndURLWithoutThePassword) {
  const std::string authority = "127.0.0.1:" + std::to_string(ClosedPort());
  auto client = MakeClient("http://alice:s3cret@" + authority, "");
  ASSERT_TRUE(client);
  auto session = client->SignIn(kNoDeadline, "a@example.com", "pw", "laptop", "linux");
  ASSERT_FALSE(session);
  const std::string& message = session.error().message();
  EXPECT_TRUE(message.starts_with("Post \"http://alice:***@" + authority + "/api/customer/v1/session\": ")) << message;
  EXPECT_EQ(message.find("s3cret"), std::string::npos) << message;
  ASSERT_NE(session.error().cause(), nullptr);
  EXPECT_FALSE(session.error().cause()->message().empty());

  auto signOut = client->SignOut(kNoDeadline);
  ASSERT_FALSE(signOut);
  EXPECT_TRUE(signOut.error().message().starts_with("Delete \"http://alice:***@" + authority))
      << signOut.error().message();
}

// A token holding CR LF would add a header line of its own; the client refuses it before sending,
// names the header, and the server records nothing.
TEST_F(TransportTest, RefusesHeaderValuesThatWouldSplitTheRequest) {
  auto client = MakeClient(server_.url(), "T0k\r\nX-Injected: 1");
  ASSERT_TRUE(client);
  auto nodes = client->Nodes(kNoDeadline);
  ASSERT_FALSE(nodes);
  EXPECT_EQ(nodes.error().message(),
            "Get \"" + server_.url() + kNodesPath + "\": invalid value for header \"Authorization\"");
  EXPECT_TRUE(server_.requests().empty());
}

class TlsTest : public ClientTestBase {
 protected:
  // Each TLS test starts from a fresh self-signed certificate made by the openssl command in the
  // fixture's scratch directory; a failure there stops the test.
  void SetUp() override {
    auto tls = testsupport::MakeSelfSignedCertificate(dir_);
    ASSERT_TRUE(tls) << "the openssl command could not make a certificate";
    tls_ = *tls;
  }
  testsupport::TempDir scratch_{"quorvel-tls"};
  // dir_ refers to the path held by scratch_, so scratch_ must stay declared before it to be built
  // first.
  const std::string& dir_ = scratch_.path();
  testsupport::TlsCertificate tls_;
};

// With SSL_CERT_FILE and SSL_CERT_DIR cleared, the self-signed certificate is not trusted and the
// handshake fails: the error is a send failure mentioning a certificate, and no request reaches
// the server.
TEST_F(TlsTest, RefusesAnUntrustedCertificate) {
  ScopedEnv noFile("SSL_CERT_FILE", std::nullopt);
  ScopedEnv noDir("SSL_CERT_DIR", std::nullopt);
  ScriptedServer server(tls_);
  server.On("GET", kNodesPath, 200, kEmptyNodes);
  auto client = MakeClient(server.url());
  ASSERT_TRUE(client);
  auto nodes = client->Nodes(kNoDeadline);
  ASSERT_FALSE(nodes);
  EXPECT_TRUE(nodes.error().message().starts_with("Get \"" + server.url() + kNodesPath + "\": "))
      << nodes.error().message();
  EXPECT_NE(nodes.error().message().find("certificate"), std::string::npos) << nodes.error().message();
  EXPECT_TRUE(server.requests().empty());
}

// Naming the certificate in SSL_CERT_FILE makes it trusted; two requests then share one TLS
// connection, the first carrying the Bearer token.
TEST_F(TlsTest, TrustsTheCertificatesNamedBySslCertFile) {
  ScopedEnv file("SSL_CERT_FILE", tls_.certPath);
  ScriptedServer server(tls_);
  server.On("GET", kNodesPath, 200, kEmptyNodes);
  auto client = MakeClient(server.url());
  ASSERT_TRUE(client);
  auto nodes = client->Nodes(kNoDeadline);
  ASSERT_TRUE(nodes) << nodes.error().message();
  ASSERT_TRUE(client->Nodes(kNoDeadline));
  ASSERT_EQ(server.requests().size(), 2u);
  EXPECT_EQ(server.requests()[0].Header("authorization"), "Bearer T0k");
  EXPECT_EQ(server.connections(), 1u);
}

// An https server redirecting sign-in to plain http is refused with libcurl's protocol message, so
// the password in the body never reaches the http server.
TEST_F(TlsTest, NeverFollowsARedirectFromHttpsToHttp) {
  ScopedEnv file("SSL_CERT_FILE", tls_.certPath);
  ScriptedServer plain;
  plain.On("POST", kSessionPath, 200, R"({"token": "t"})");
  ScriptedServer server(tls_);
  server.On("POST", kSessionPath,
            [&](const RecordedRequest&) { return testsupport::Redirect(plain.url() + kSessionPath, 307); });
  auto client = MakeClient(server.url(), "");
  ASSERT_TRUE(client);
  auto session = client->SignIn(kNoDeadline, "a@example.com", "pw-secret", "laptop", "linux");
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error().message(),
            "Post \"" + server.url() + kSessionPath + "\": protocol \"http\" not supported or disabled in libcurl");
  EXPECT_TRUE(plain.requests().empty());
}

// Without SSL_CERT_FILE and SSL_CERT_DIR the session trusts the machine's
// store: its hashed directory, where it has one, and no bundle beside it
// (the bundle named here does not exist: reading it would fail every
// handshake); else its bundle. Either way a chain ends at a trusted root
// through an intermediate the server sends, and nothing else is accepted.
TEST_F(TlsTest, TrustsTheSystemStoreThroughItsHashedDirectoryOrItsBundle) {
  ScopedEnv noFile("SSL_CERT_FILE", std::nullopt);
  ScopedEnv noDir("SSL_CERT_DIR", std::nullopt);
  // Makes a certificate authority in its own subdirectory; on failure it records the failure and
  // returns an empty authority, which the HasFailure check below catches.
  const auto authorityIn = [&](const std::string& name) {
    std::filesystem::create_directory(dir_ + "/" + name);
    auto ca = testsupport::MakeCertificateAuthority(dir_ + "/" + name);
    EXPECT_TRUE(ca) << "the openssl command could not make a certificate authority";
    return ca.value_or(testsupport::CertificateAuthority{});
  };
  // Issues a server certificate from ca with the given validity end: the expired one ends a day
  // after it begins, the current ones long after.
  const auto serverOf = [](const testsupport::CertificateAuthority& ca, const char* name, const char* notAfter) {
    auto server = testsupport::IssueServerCertificate(ca, name, "20200101000000Z", notAfter);
    EXPECT_TRUE(server) << "the openssl command could not make a certificate";
    return server.value_or(testsupport::TlsCertificate{});
  };
  const auto authority = authorityIn("trusted");
  const auto stranger = authorityIn("untrusted");
  const auto trusted = serverOf(authority, "current", "20990101000000Z");
  const auto expired = serverOf(authority, "expired", "20200102000000Z");
  const auto untrusted = serverOf(stranger, "current", "20990101000000Z");
  // Stops before any server starts if a certificate could not be made, so no case fails for that
  // reason instead of the one under test.
  ASSERT_FALSE(HasFailure());

  // Both stores hold the trusted root beside the certificate of another
  // authority, as a real store holds many.
  const std::string hashed = dir_ + "/hashed";
  const std::string bundleOnly = dir_ + "/bundle-only";
  std::filesystem::create_directory(hashed);
  std::filesystem::create_directory(bundleOnly);
  // openssl rehash adds the hash-named links by which OpenSSL finds certificates in a CA
  // directory; without them the directory would trust nothing.
  std::filesystem::copy_file(authority.root.certPath, hashed + "/trusted-root.pem");
  std::filesystem::copy_file(tls_.certPath, hashed + "/other.pem");
  ASSERT_EQ(std::system(("openssl rehash " + hashed + " >/dev/null 2>&1").c_str()), 0);
  {
    // The bundle holds the unrelated certificate, then the trusted root; closing the stream at the
    // end of the block completes the file before any session reads it.
    std::ofstream bundle(bundleOnly + "/ca-certificates.crt");
    bundle << std::ifstream(tls_.certPath).rdbuf() << std::ifstream(authority.root.certPath).rdbuf();
  }
  struct Store {
    const char* name;
    SystemTrust trust;
  };
  const Store stores[] = {
      {"hashed directory", {hashed, dir_ + "/no-such-bundle.crt"}},
      {"bundle only", {bundleOnly, bundleOnly + "/ca-certificates.crt"}},
  };
  struct Case {
    const char* name;
    const testsupport::TlsCertificate& server;
    std::string want;  // empty: accepted
  };
  const Case cases[] = {
      {"trusted", trusted, ""},
      {"expired", expired, "SSL certificate problem: certificate has expired"},
      {"untrusted", untrusted, "SSL certificate problem: unable to get local issuer certificate"},
  };
  for (const auto& store : stores) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(store.name) + ", " + c.name);
      ScriptedServer server(c.server);
      server.On("GET", kNodesPath, 200, kEmptyNodes);
      // Each case opens its own HttpSession with the store's SystemTrust and sends one GET through
      // it directly, without a Client.
      auto session = HttpSession::Open(store.trust);
      ASSERT_TRUE(session) << session.error().message();
      auto answer = (*session)->Send(kNoDeadline, {"GET", server.url() + kNodesPath, {}, nullptr});
      if (c.want.empty()) {
        ASSERT_TRUE(answer) << answer.error().error.message();
        EXPECT_EQ(answer->status, 200);
        continue;
      }
      ASSERT_FALSE(answer);
      // Rejection comes as libcurl's certificate verification text and happens in the handshake,
      // before any request is recorded.
      EXPECT_EQ(answer.error().error.message(), c.want);
      EXPECT_TRUE(server.requests().empty());
    }
  }
}

// An unloadable library yields a message that names the soname and then gives the loader's reason.
TEST(CurlLibrary, MissingLibraryIsAClearError) {
  auto library = OpenCurlLibrary("libquorvel-no-such-library.so.9");
  ASSERT_FALSE(library);
  EXPECT_TRUE(library.error().message().starts_with("cannot load the HTTP library (libquorvel-no-such-library.so.9): "))
      << library.error().message();
}

TEST(CurlLibrary, IsLoadedOnlyByTheFirstRequest) {
  // RTLD_NOLOAD only asks whether the library is already in the process, so the check loads
  // nothing; once another test has loaded it, nothing can be learned here and the test is skipped.
  if (dlopen(kCurlSoname, RTLD_NOW | RTLD_NOLOAD) != nullptr) {
    GTEST_SKIP() << "an earlier test in this process loaded libcurl";
  }
  auto client = MakeClient("http://127.0.0.1:" + std::to_string(ClosedPort()));
  ASSERT_TRUE(client);
  EXPECT_EQ(dlopen(kCurlSoname, RTLD_NOW | RTLD_NOLOAD), nullptr);
  (void)client->Nodes(kNoDeadline);
  EXPECT_NE(dlopen(kCurlSoname, RTLD_NOW | RTLD_NOLOAD), nullptr);
}

}  // namespace
}  // namespace api
