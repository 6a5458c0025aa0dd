/*
 * Exercises the API client against a ScriptedServer, which answers scripted methods and paths and
 * records every request it receives. Each test scripts replies with On and builds a client through
 * MakeClient, which uses token T0k and a fixed user agent unless told otherwise. It then calls
 * operations and compares the recorded method, path, body and headers, and the returned value or
 * exact error message, with what it expects. ExpectHeaders is the shared header check.
 */
#include "api/client.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "api/client_test_util.h"
#include "support/scripted_server.h"

namespace api {
namespace {

using testing::ClientTestBase;
using testing::kNoDeadline;
using testing::MakeClient;
using testsupport::RecordedRequest;
using testsupport::Reply;
using testsupport::ScriptedServer;

class ClientTest : public ClientTestBase {
 protected:
  ScriptedServer server_;
};

// What every request must carry, and nothing a client should not add.
void ExpectHeaders(const RecordedRequest& request, bool hasBody, const std::string& authorization) {
  // Labels every failure below with the request's method and path, so a failure inside a loop over
  // recorded requests shows which request broke.
  SCOPED_TRACE(request.method + " " + request.path);
  // A count of exactly one rejects a header sent twice as well as a missing one, which the value
  // check alone would not show.
  EXPECT_EQ(request.headers.count("accept"), 1u);
  EXPECT_EQ(request.Header("accept"), "application/json");
  EXPECT_EQ(request.headers.count("user-agent"), 1u);
  EXPECT_EQ(request.Header("user-agent"), "Quorvel-Linux/0.1");
  // content-type must be present exactly when there is a body, so a GET or DELETE carrying it
  // fails just as a POST without it does.
  EXPECT_EQ(request.HasHeader("content-type"), hasBody);
  if (hasBody) {
    EXPECT_EQ(request.headers.count("content-type"), 1u);
    EXPECT_EQ(request.Header("content-type"), "application/json");
  }
  EXPECT_EQ(request.HasHeader("authorization"), !authorization.empty());
  if (!authorization.empty()) {
    EXPECT_EQ(request.headers.count("authorization"), 1u);
    EXPECT_EQ(request.Header("authorization"), authorization);
  }
  // Beyond the headers checked above, only host, content-length and accept-encoding may appear;
  // any other name, such as one the client adds by mistake, fails.
  const std::set<std::string> allowed = {"host",          "accept",         "user-agent",     "content-type",
                                         "authorization", "content-length", "accept-encoding"};
  for (const auto& [name, value] : request.headers) {
    EXPECT_TRUE(allowed.count(name)) << "unexpected header " << name << ": " << value;
  }
}

// Calls every operation once in a fixed order, then requires exactly eight recorded requests in
// that order with the exact bodies; replies carry fields the results do not expose, such as
// private_key.
TEST_F(ClientTest, EachOperationSendsOneRequestAndHandsBackItsMember) {
  server_.On("POST", "/api/customer/v1/session", 200,
             R"({"token": "new-token", "account": {"id": 3, "email": "a@example.com"}})");
  server_.On("DELETE", "/api/customer/v1/session", 204, "");
  server_.On("GET", "/api/customer/v1/session", 200, R"({"account": {"id": 3, "email": "a@example.com"}})");
  server_.On("GET", "/api/customer/v1/nodes", 200, R"({"nodes": [{"id": 7, "name": "Frankfurt 1"}]})");
  server_.On("GET", "/api/customer/v1/devices", 200, R"({"devices": [{"id": 12, "public_key": "PK="}]})");
  server_.On("POST", "/api/customer/v1/devices", 201, R"({"device": {"id": 12}, "private_key": "ignored"})");
  server_.On("POST", "/api/customer/v1/devices/12/node-profiles", 200,
             R"({"profile": {"id": 30, "node_id": 7}, "created": true})");
  server_.On("GET", "/api/customer/v1/device-profiles/30/tunnel-profile", 200,
             R"({"profile": {"id": 30}, "tunnel_profile": {"id": 31, "protocol": "amneziawg"}})");
  auto client = MakeClient(server_.url());
  ASSERT_TRUE(client);

  auto session = client->SignIn(kNoDeadline, "a@example.com", "pw", "laptop", "linux");
  ASSERT_TRUE(session) << session.error().message();
  EXPECT_EQ(session->Token, "new-token");
  EXPECT_EQ(session->Account.Email, "a@example.com");
  auto account = client->Account(kNoDeadline);
  ASSERT_TRUE(account) << account.error().message();
  EXPECT_EQ(account->ID, 3);
  auto nodes = client->Nodes(kNoDeadline);
  ASSERT_TRUE(nodes) << nodes.error().message();
  ASSERT_EQ(nodes->size(), 1u);
  EXPECT_EQ((*nodes)[0].Name, "Frankfurt 1");
  auto devices = client->Devices(kNoDeadline);
  ASSERT_TRUE(devices) << devices.error().message();
  ASSERT_EQ(devices->size(), 1u);
  EXPECT_EQ((*devices)[0].PublicKey, "PK=");
  auto device = client->CreateDevice(kNoDeadline, "laptop", "linux", "PK=");
  ASSERT_TRUE(device) << device.error().message();
  EXPECT_EQ(device->ID, 12);
  auto profile = client->CreateProfile(kNoDeadline, 12, 7, "amneziawg");
  ASSERT_TRUE(profile) << profile.error().message();
  EXPECT_EQ(profile->Profile.ID, 30);
  EXPECT_EQ(profile->Created, true);
  auto tunnel = client->TunnelProfile(kNoDeadline, 30);
  ASSERT_TRUE(tunnel) << tunnel.error().message();
  EXPECT_EQ(tunnel->ID, 31);
  ASSERT_TRUE(client->SignOut(kNoDeadline));

  struct Want {
    std::string method;
    std::string path;
    std::string body;  // empty: none
  };
  // Bodies are compact JSON with keys in alphabetical order, not argument order: SignIn takes
  // email first, but device_name leads the body.
  const Want want[] = {
      {"POST", "/api/customer/v1/session",
       R"({"device_name":"laptop","email":"a@example.com","password":"pw","platform":"linux"})"},
      {"GET", "/api/customer/v1/session", ""},
      {"GET", "/api/customer/v1/nodes", ""},
      {"GET", "/api/customer/v1/devices", ""},
      {"POST", "/api/customer/v1/devices", R"({"name":"laptop","platform":"linux","public_key":"PK="})"},
      {"POST", "/api/customer/v1/devices/12/node-profiles", R"({"node_id":7,"protocol":"amneziawg"})"},
      {"GET", "/api/customer/v1/device-profiles/30/tunnel-profile", ""},
      {"DELETE", "/api/customer/v1/session", ""},
  };
  auto got = server_.requests();
  ASSERT_EQ(got.size(), std::size(want));
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].method, want[i].method);
    EXPECT_EQ(got[i].path, want[i].path);
    EXPECT_EQ(got[i].body, want[i].body);
    ExpectHeaders(got[i], !want[i].body.empty(), "Bearer T0k");
  }
}

// Identifiers are written as signed decimal in both path and body: -3 stays -3, and the largest
// signed 64-bit value appears digit for digit. Only the recorded requests are checked.
TEST_F(ClientTest, WritesIdentifiersInDecimalWithTheirSign) {
  auto client = MakeClient(server_.url());
  ASSERT_TRUE(client);
  (void)client->CreateProfile(kNoDeadline, -3, -1, "amneziawg");
  (void)client->TunnelProfile(kNoDeadline, 9223372036854775807);
  auto got = server_.requests();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].path, "/api/customer/v1/devices/-3/node-profiles");
  EXPECT_EQ(got[0].body, R"({"node_id":-1,"protocol":"amneziawg"})");
  EXPECT_EQ(got[1].path, "/api/customer/v1/device-profiles/9223372036854775807/tunnel-profile");
}

TEST_F(ClientTest, EscapesTextsInRequestBodies) {
  auto client = MakeClient(server_.url());
  ASSERT_TRUE(client);
  (void)client->SignIn(kNoDeadline, "a<b>&c@example.com", "q\"\\\n\t\u2028\u2029\xff", "Ren\u00e9's \U0001F4BB",
                       "linux");
  auto got = server_.requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].body,
            "{\"device_name\":\"Ren\u00e9's \U0001F4BB\","
            "\"email\":\"a\\u003cb\\u003e\\u0026c@example.com\","
            "\"password\":\"q\\\"\\\\\\n\\t\\u2028\\u2029\\ufffd\","
            "\"platform\":\"linux\"}");
}

// A token always wins and gives a Bearer header; without one, user and password in the URL give a
// Basic header; with neither, no header. Only each client's latest request is checked.
TEST_F(ClientTest, AuthorizationComesFromTheTokenOrTheURL) {
  struct Case {
    std::string userinfo;
    std::string token;
    std::string want;  // empty: no header
  };
  const Case cases[] = {
      {"", "", ""},
      {"", "T0k", "Bearer T0k"},
      {"alice:s3cret@", "", "Basic YWxpY2U6czNjcmV0"},
      {"alice:s3cret@", "T0k", "Bearer T0k"},
  };
  server_.On("GET", "/api/customer/v1/nodes", 200, R"({"nodes": []})");
  for (const auto& c : cases) {
    auto client = MakeClient("http://" + c.userinfo + "127.0.0.1:" + std::to_string(server_.port()), c.token);
    ASSERT_TRUE(client);
    auto nodes = client->Nodes(kNoDeadline);
    ASSERT_TRUE(nodes) << nodes.error().message();
    ExpectHeaders(server_.requests().back(), false, c.want);
  }
}

TEST(NewClientWithUserAgent, NormalisesTheURLAndTheUserAgent) {
  struct Case {
    const char* userAgent;
    const char* want;
  };
  const Case cases[] = {
      {"", "Quorvel-Desktop/0.1"},
      {" \t ", "Quorvel-Desktop/0.1"},
      {"  Quorvel-Linux/0.1  ", "Quorvel-Linux/0.1"},
  };
  for (const auto& c : cases) {
    auto client = NewClientWithUserAgent("  HTTPS://Example.com:444/panel  ", "", c.userAgent);
    ASSERT_TRUE(client) << client.error().message();
    EXPECT_EQ((*client)->userAgent(), c.want);
    EXPECT_EQ((*client)->baseURL(), "https://Example.com:444");
  }
  // Any scheme other than http or https is refused when the client is built, with this exact
  // message.
  auto refused = NewClientWithUserAgent("ftp://example.com", "", "");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "server URL must start with http:// or https://");
}

// Any 2xx status succeeds, even 201; an error answer whose error field is a non-empty string gives
// that string; anything else gives 'server returned HTTP <code>: <reason phrase>', the phrase
// empty for a code without one, such as 599.
TEST_F(ClientTest, MapsAnswersToSuccessOrErrors) {
  using Call = std::function<base::Status(Client&)>;
  const Call nodes = [](Client& c) -> base::Status {
    auto r = c.Nodes(kNoDeadline);
    if (!r) return base::Fail(r.error());
    return {};
  };
  const Call signOut = [](Client& c) { return c.SignOut(kNoDeadline); };
  struct Case {
    const char* name;
    Call call;
    Reply reply;
    std::string want;  // empty: success
  };
  auto reply = [](int status, std::string body, std::string type = "application/json") {
    Reply r;
    r.status = status;
    r.body = std::move(body);
    r.contentType = std::move(type);
    return r;
  };
  // An error body that fails to decode as a whole, such as account.id sent as a string, error as a
  // number, or plain null, falls back to the status line; a 200 with an empty body fails in the
  // JSON decoder.
  const Case cases[] = {
      {"204 empty to sign-out", signOut, reply(204, ""), ""},
      {"200 body not looked at by sign-out", signOut, reply(200, "<html>"), ""},
      {"201 counts as success", nodes, reply(201, R"({"nodes": [{"id": 1}]})"), ""},
      {"200 empty body", nodes, reply(200, ""), "unexpected end of JSON input"},
      {"403 with an error text", nodes, reply(403, R"({"error": "subscription_inactive", "status": "blocked"})"),
       "subscription_inactive"},
      {"401 with an empty error", nodes, reply(401, R"({"error": ""})"), "server returned HTTP 401: Unauthorized"},
      {"502 HTML page", nodes, reply(502, "<html><body>Bad gateway</body></html>", "text/html"),
       "server returned HTTP 502: Bad Gateway"},
      {"599 without a phrase", nodes, reply(599, ""), "server returned HTTP 599: "},
      {"500 whose envelope does not decode", nodes, reply(500, R"({"error": "boom", "account": {"id": "7"}})"),
       "server returned HTTP 500: Internal Server Error"},
      {"404 with a mistyped error", nodes, reply(404, R"({"error": 5})"), "server returned HTTP 404: Not Found"},
      {"409 error body that is null", nodes, reply(409, "null"), "server returned HTTP 409: Conflict"},
      {"error to sign-out", signOut, reply(401, R"({"error": "invalid_token"})"), "invalid_token"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both routes get the current case's reply on every pass, so whichever operation the case
    // calls receives it; the handlers capture c by reference while it is alive.
    server_.On("GET", "/api/customer/v1/nodes", [&](const RecordedRequest&) { return c.reply; });
    server_.On("DELETE", "/api/customer/v1/session", [&](const RecordedRequest&) { return c.reply; });
    auto client = MakeClient(server_.url());
    ASSERT_TRUE(client);
    auto result = c.call(*client);
    if (c.want.empty()) {
      EXPECT_TRUE(result) << result.error().message();
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().message(), c.want);
    }
  }
}

// A 200 answer lacking tunnel_profile is itself a failure with its own message; a 404 with an
// error field reports that field. One client serves both, with the route scripted again between
// calls.
TEST_F(ClientTest, TunnelProfileMustBeInTheAnswer) {
  auto client = MakeClient(server_.url());
  ASSERT_TRUE(client);
  server_.On("GET", "/api/customer/v1/device-profiles/30/tunnel-profile", 200, R"({"profile": {"id": 30}})");
  auto missing = client->TunnelProfile(kNoDeadline, 30);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "tunnel profile was missing from the server response");

  server_.On("GET", "/api/customer/v1/device-profiles/30/tunnel-profile", 404, R"({"error": "profile_not_found"})");
  auto failed = client->TunnelProfile(kNoDeadline, 30);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "profile_not_found");
}

}  // namespace
}  // namespace api
