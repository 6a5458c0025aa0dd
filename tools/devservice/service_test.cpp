/*
 * Exercises the customer API two ways: in the test process and as the built program.
 * RunningService parses options, builds a Service on them, installs it on an httplib server bound
 * to a free loopback port, serves on a background thread and collects the log lines it is handed.
 * Api is a client that puts the API root before every path and turns each reply into an Answer of
 * status and parsed JSON. Tests sign in, register devices with random libsodium keys, request
 * profiles and compare the answers with expected values or exact error envelopes. ServiceProcess
 * spawns the program with its standard output on a pipe, reads lines against a deadline and stops
 * it with SIGTERM to check its exit status and what it printed.
 */
#include "service.h"

#include <fcntl.h>
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "fsutil/fsutil.h"
#include "requests.h"
#include "support/test_env.h"

namespace devservice {
namespace {

// Credentials SignIn sends by default; the program test shows --password replacing the password
// while the email stays.
constexpr const char* kDemoEmail = "demo@quorvel.test";
constexpr const char* kDemoPassword = "quorvel-demo";
// Every Api call puts this root before its path, and the program's request log prints the joined
// path.
constexpr const char* kApi = "/api/customer/v1";

// A status of -1 means no reply arrived at all, as when the connection failed or timed out.
struct Answer {
  int status = 0;
  nlohmann::json body;  // discarded when the body is not JSON
};

// Parsing with exceptions off returns a discarded value for a body that is not JSON, so such a
// body compares unequal to any envelope instead of throwing out of the test.
Answer ToAnswer(const httplib::Result& result) {
  if (!result) return Answer{-1, nlohmann::json::value_t::discarded};
  return Answer{result->status, nlohmann::json::parse(result->body, nullptr, false)};
}

// The whole body every refusal must match exactly: an object whose only key is "error".
nlohmann::json ErrorEnvelope(std::string_view message) { return {{"error", message}}; }

// A fresh random 32-byte key in padded standard base64, so each registration that does not pass a
// key gets one no earlier device holds and avoids the 409 for a registered key. The length macro
// counts the terminating NUL, which lets `text` convert as a C string.
std::string NewPublicKey() {
  unsigned char key[32];
  randombytes_buf(key, sizeof key);
  char text[sodium_base64_ENCODED_LEN(32, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(text, sizeof text, key, sizeof key, sodium_base64_VARIANT_ORIGINAL);
  return text;
}

// True only for a string of 44 characters that decodes as standard base64 to exactly 32 bytes; 32
// bytes make ceil(32/3) = 11 groups of 4 characters, the last with one '=' of padding. Longer data
// does not fit the 32-byte buffer and fails the decode, while `length` rejects shorter data.
bool IsKey(const nlohmann::json& value) {
  if (!value.is_string()) return false;
  const std::string text = value.get<std::string>();
  unsigned char key[32];
  size_t length = 0;
  return text.size() == 44 &&
         sodium_base642bin(key, sizeof key, text.data(), text.size(), nullptr, &length, nullptr,
                           sodium_base64_VARIANT_ORIGINAL) == 0 &&
         length == 32;
}

// A client of one running service, signed in or not.
class Api {
 public:
  // Timeouts, in seconds, keep a stuck service from stalling a test; a request that times out
  // yields status -1.
  Api(const std::string& schemeHostPort) : client_(schemeHostPort) {
    client_.set_connection_timeout(5);
    client_.set_read_timeout(10);
  }

  // An empty token sends no Authorization header at all, which is one of the cases the token test
  // checks.
  Answer Get(const std::string& path, const std::string& token) {
    return ToAnswer(client_.Get(kApi + path, Headers(token)));
  }
  // Takes the body as raw text so tests can send truncated JSON, an empty body or an oversized
  // one.
  Answer Post(const std::string& path, const std::string& token, const std::string& body) {
    return ToAnswer(client_.Post(kApi + path, Headers(token), body, "application/json"));
  }
  Answer Post(const std::string& path, const std::string& token, const nlohmann::json& body) {
    return Post(path, token, body.dump());
  }
  // Sends the header exactly as given, for schemes other than the "Bearer " prefix that Headers
  // builds.
  Answer GetAuthorized(const std::string& path, const std::string& authorization) {
    return ToAnswer(client_.Get(kApi + path, {{"Authorization", authorization}}));
  }
  Answer Delete(const std::string& path, const std::string& token) {
    return ToAnswer(client_.Delete(kApi + path, Headers(token)));
  }

  // Gives the token, or an empty string when the answer has none; a failed sign-in records a test
  // failure but the test carries on.
  std::string SignIn(const std::string& email = kDemoEmail, const std::string& password = kDemoPassword) {
    Answer answer = Post("/session", "", nlohmann::json{{"email", email}, {"password", password}});
    EXPECT_EQ(answer.status, 200) << answer.body;
    return answer.body.value("token", "");
  }

  // The default key is computed anew on each call, so repeated registrations never collide.
  // Returns the "device" object of the answer.
  nlohmann::json RegisterDevice(const std::string& token, const std::string& publicKey = NewPublicKey()) {
    Answer answer =
        Post("/devices", token, nlohmann::json{{"name", "laptop"}, {"platform", "linux"}, {"public_key", publicKey}});
    EXPECT_EQ(answer.status, 201) << answer.body;
    return answer.body["device"];
  }

  // Always asks for amneziawg; the refusal test shows any other protocol answered with 400.
  Answer RequestProfile(const std::string& token, int64_t deviceID, int64_t nodeID) {
    return Post("/devices/" + std::to_string(deviceID) + "/node-profiles", token,
                nlohmann::json{{"node_id", nodeID}, {"protocol", "amneziawg"}});
  }

 private:
  static httplib::Headers Headers(const std::string& token) {
    if (token.empty()) return {};
    return {{"Authorization", "Bearer " + token}};
  }

  httplib::Client client_;
};

// The service on a free loopback port inside the test process.
class RunningService {
 public:
  // The listen option goes first so the test's own arguments come after it; the actual port,
  // though, is chosen by bind_to_any_port below. The log sink takes mu_ because the service may
  // call it from any worker thread. Routes are installed before binding so no request can arrive
  // at a server without them.
  explicit RunningService(std::vector<std::string> args = {}) {
    args.insert(args.begin(), "--listen=127.0.0.1:0");
    auto options = ParseOptions(args);
    if (!options) throw std::runtime_error(options.error().message());
    service_ = std::make_unique<Service>(*options, [this](const std::string& line) {
      std::lock_guard lock(mu_);
      log_.push_back(line);
    });
    service_->Install(server_);
    // bind_to_any_port returns the port the system picked, or a value of zero or below when
    // binding failed.
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("cannot bind a loopback port");
    // The port is bound before the thread starts, so client() can be used as soon as the
    // constructor returns.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~RunningService() {
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    server_.stop();
    thread_.join();
  }

  // Each call makes a new client with its own connection to the service's port.
  Api client() const { return Api("http://127.0.0.1:" + std::to_string(port_)); }
  Store& store() { return service_->store(); }
  // Copies the lines under the lock, so the caller can inspect them while workers keep logging.
  std::vector<std::string> log() {
    std::lock_guard lock(mu_);
    return log_;
  }

 private:
  httplib::Server server_;
  std::unique_ptr<Service> service_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::vector<std::string> log_;
};

// Puts the shell line first and sets mode 0700, so the owner may execute the file as the profile
// hook.
void WriteScript(const std::string& path, const std::string& text) {
  fsutil::AtomicWriteOptions executable;
  executable.mode = 0700;
  ASSERT_TRUE(fsutil::WriteFileAtomic(path, "#!/bin/sh\n" + text, executable).has_value());
}

// Email is matched after trimming spaces and ignoring case, while the password must match exactly:
// a trailing space gives 401. A wrong field type, a JSON array, a truncated object and an empty
// body all fall under the JSON error.
TEST(DevService, SignIn) {
  RunningService service;
  Api api = service.client();
  struct Case {
    std::string body;
    int status;
    std::string error;  // empty: success
  };
  const std::vector<Case> cases = {
      {R"({"email":"demo@quorvel.test","password":"quorvel-demo","device_name":"box","platform":"linux"})", 200, ""},
      {R"({"email":" Demo@Quorvel.TEST ","password":"quorvel-demo"})", 200, ""},
      {R"({"email":"demo@quorvel.test","password":"quorvel-demo "})", 401, "invalid email or password"},
      {R"({"email":"other@quorvel.test","password":"quorvel-demo"})", 401, "invalid email or password"},
      {R"({"email":"demo@quorvel.test"})", 400, "email and password are required"},
      {R"({"email":"demo@quorvel.test","password":7})", 400, "invalid JSON body: "},
      {R"(["demo@quorvel.test","quorvel-demo"])", 400, "invalid JSON body: "},
      {R"({"email":"demo@quorvel.test","password":)", 400, "invalid JSON body: "},
      {"", 400, "invalid JSON body: "},
  };
  for (const Case& c : cases) {
    Answer answer = api.Post("/session", "", c.body);
    EXPECT_EQ(answer.status, c.status) << c.body;
    // A success must carry a 43-character token and the demo account's email.
    if (c.error.empty()) {
      EXPECT_EQ(answer.body["token"].get<std::string>().size(), 43u) << c.body;
      EXPECT_EQ(answer.body["account"]["email"], kDemoEmail);
    } else {
      ASSERT_TRUE(answer.body.is_object()) << c.body;
      // Errors are compared as prefixes (rfind at position 0), because the JSON errors add the
      // parser's message after "invalid JSON body: ".
      EXPECT_EQ(answer.body["error"].get<std::string>().rfind(c.error, 0), 0u) << answer.body;
      EXPECT_FALSE(answer.body.contains("token"));
    }
  }
}

// A device and a profile are made first with a valid token, so each path below names objects that
// exist and a refusal comes from the token alone. No token, a malformed one and a valid one with
// one extra character must all give the same 401 envelope on all seven requests.
TEST(DevService, EveryCustomerPathWantsAValidToken) {
  RunningService service;
  Api api = service.client();
  const std::string valid = api.SignIn();
  const nlohmann::json device = api.RegisterDevice(valid);
  ASSERT_EQ(api.RequestProfile(valid, device["id"], 1).status, 201);

  for (const std::string& token : std::vector<std::string>{"", "not-a-token", valid + "x"}) {
    const std::vector<Answer> answers = {
        api.Get("/session", token),
        api.Delete("/session", token),
        api.Get("/nodes", token),
        api.Get("/devices", token),
        api.Post("/devices", token,
                 nlohmann::json{{"name", "x"}, {"platform", "linux"}, {"public_key", NewPublicKey()}}),
        api.RequestProfile(token, device["id"], 1),
        api.Get("/device-profiles/1/tunnel-profile", token),
    };
    for (size_t i = 0; i < answers.size(); ++i) {
      EXPECT_EQ(answers[i].status, 401) << "request " << i << " with token " << token;
      EXPECT_EQ(answers[i].body, ErrorEnvelope("invalid or expired token")) << "request " << i;
    }
  }
  // Only the bearer scheme carries a token, though its name may be in any case.
  EXPECT_EQ(api.GetAuthorized("/session", "Basic ZGVtb0BxdW9ydmVsLnRlc3Q6cXVvcnZlbC1kZW1v").status, 401);
  EXPECT_EQ(api.GetAuthorized("/session", "Token " + valid).status, 401);
  // The scheme name is compared without regard to case.
  EXPECT_EQ(api.GetAuthorized("/session", "bearer " + valid).status, 200);
}

// Two sign-ins give two distinct tokens; deleting the first makes it fail both for reading and for
// a second delete, while the second still answers with the account.
TEST(DevService, SignOutRevokesOnlyItsToken) {
  RunningService service;
  Api api = service.client();
  const std::string first = api.SignIn();
  const std::string second = api.SignIn();
  ASSERT_NE(first, second);

  EXPECT_EQ(api.Delete("/session", first).status, 204);
  EXPECT_EQ(api.Get("/session", first).status, 401);
  EXPECT_EQ(api.Delete("/session", first).status, 401);
  Answer account = api.Get("/session", second);
  EXPECT_EQ(account.status, 200);
  EXPECT_EQ(account.body["account"]["email"], kDemoEmail);
}

// The cycle usage must be below the quota and at most the total used. Dropping the first seven
// characters, the "YYYY-MM" part, must leave "-01T00:00:00Z", so both bounds fall at midnight UTC
// on the first of a month; strings of this fixed format sort in time order, hence start < end.
TEST(DevService, AccountCarriesUsageOfTheCurrentCycle) {
  RunningService service;
  Api api = service.client();
  const nlohmann::json account = api.Get("/session", api.SignIn()).body["account"];
  EXPECT_EQ(account["service_enabled"], true);
  EXPECT_GT(account["quota_bytes"].get<int64_t>(), 0);
  EXPECT_EQ(account["cycle_quota_bytes"], account["quota_bytes"]);
  EXPECT_LT(account["cycle_used_bytes"].get<int64_t>(), account["cycle_quota_bytes"].get<int64_t>());
  EXPECT_LE(account["cycle_used_bytes"].get<int64_t>(), account["used_bytes"].get<int64_t>());
  const std::string start = account["subscription_current_period_start"];
  const std::string end = account["subscription_current_period_end"];
  EXPECT_EQ(start.substr(7), "-01T00:00:00Z");
  EXPECT_EQ(end.substr(7), "-01T00:00:00Z");
  EXPECT_LT(start, end);
}

TEST(DevService, ProfileFlowGivesWhatTheClientNeeds) {
  RunningService service;
  Api api = service.client();
  const std::string token = api.SignIn();
  const std::string publicKey = NewPublicKey();
  const nlohmann::json device = api.RegisterDevice(token, publicKey);
  EXPECT_EQ(device["public_key"], publicKey);
  EXPECT_EQ(device["enabled"], true);
  EXPECT_TRUE(device["last_selected_node_id"].is_null());

  const nlohmann::json nodes = api.Get("/nodes", token).body["nodes"];
  ASSERT_EQ(nodes.size(), 6u);
  const nlohmann::json& node = nodes[2];

  Answer created = api.RequestProfile(token, device["id"], node["id"]);
  ASSERT_EQ(created.status, 201) << created.body;
  EXPECT_EQ(created.body["created"], true);
  const nlohmann::json profile = created.body["profile"];
  EXPECT_EQ(profile["node_id"], node["id"]);
  EXPECT_EQ(profile["assigned_ip"], "10.70.0.2");
  const nlohmann::json tunnel = created.body["tunnel_profile"];
  EXPECT_EQ(tunnel["protocol"], "amneziawg");
  EXPECT_EQ(tunnel["interface"]["addresses"], nlohmann::json::array({"10.70.0.2/32"}));
  EXPECT_EQ(tunnel["interface"]["dns"], nlohmann::json::array({"10.70.0.1"}));
  EXPECT_EQ(tunnel["interface"]["mtu"], 1280);
  // The device registered only its public key, so the interface part of the answer has no private
  // key.
  EXPECT_FALSE(tunnel["interface"].contains("private_key"));
  EXPECT_TRUE(IsKey(tunnel["peer"]["public_key"])) << tunnel["peer"];
  EXPECT_EQ(tunnel["peer"]["endpoint"], node["endpoint"]);
  EXPECT_EQ(tunnel["peer"]["allowed_ips"], nlohmann::json::array({"0.0.0.0/0", "::/0"}));
  EXPECT_EQ(tunnel["peer"]["persistent_keepalive"], 25);
  EXPECT_EQ(tunnel["node"]["id"], node["id"]);

  const nlohmann::json& awg = tunnel["amneziawg"];
  // Each of the nine amneziawg parameters must be present and an integer before the relations
  // between them are checked.
  for (const char* name : {"Jc", "Jmin", "Jmax", "S1", "S2", "H1", "H2", "H3", "H4"}) {
    ASSERT_TRUE(awg.contains(name) && awg[name].is_number_integer()) << name << " in " << awg;
  }
  EXPECT_LT(awg["Jmin"].get<int64_t>(), awg["Jmax"].get<int64_t>());
  EXPECT_NE(awg["S1"].get<int64_t>() + 56, awg["S2"].get<int64_t>());
  // The set drops duplicates, so a size of four means H1 to H4 are all different, and its first
  // (smallest) element above 4 means all four are.
  const std::set<int64_t> headers = {awg["H1"], awg["H2"], awg["H3"], awg["H4"]};
  EXPECT_EQ(headers.size(), 4u);
  EXPECT_GT(*headers.begin(), 4);

  // Asking again hands back the same profile; the tunnel-profile path agrees.
  Answer again = api.RequestProfile(token, device["id"], node["id"]);
  EXPECT_EQ(again.status, 200);
  EXPECT_EQ(again.body["created"], false);
  EXPECT_EQ(again.body["profile"], profile);
  EXPECT_EQ(again.body["tunnel_profile"], tunnel);
  // This to_string is the JSON library's, found through argument-dependent lookup, and turns the
  // numeric id into its text.
  Answer fetched = api.Get("/device-profiles/" + to_string(profile["id"]) + "/tunnel-profile", token);
  EXPECT_EQ(fetched.status, 200);
  EXPECT_EQ(fetched.body["tunnel_profile"], tunnel);

  // The same node seen from another device: the node's key and parameters,
  // the next address of the pool.
  const nlohmann::json other = api.RegisterDevice(token);
  // The peer key and the amneziawg parameters belong to the node: another device on the same node
  // gets the same ones, while another node gives a different peer key.
  const nlohmann::json otherTunnel = api.RequestProfile(token, other["id"], node["id"]).body["tunnel_profile"];
  EXPECT_EQ(otherTunnel["interface"]["addresses"], nlohmann::json::array({"10.70.0.3/32"}));
  EXPECT_EQ(otherTunnel["peer"]["public_key"], tunnel["peer"]["public_key"]);
  EXPECT_EQ(otherTunnel["amneziawg"], awg);
  const nlohmann::json elsewhere = api.RequestProfile(token, device["id"], nodes[0]["id"]).body["tunnel_profile"];
  EXPECT_NE(elsewhere["peer"]["public_key"], tunnel["peer"]["public_key"]);

  // The device remembers the node it asked for last, and lists its profiles.
  const nlohmann::json devices = api.Get("/devices", token).body["devices"];
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[0]["id"], device["id"]);
  EXPECT_EQ(devices[0]["last_selected_node_id"], nodes[0]["id"]);
  EXPECT_EQ(devices[0]["profiles"].size(), 2u);
  EXPECT_EQ(devices[0]["profiles"][0], profile);
  EXPECT_EQ(devices[1]["last_selected_node_id"], node["id"]);
}

TEST(DevService, RefusalsCarryAnErrorEnvelope) {
  // A /30 network holds four addresses; with the first profile on node 1 taking one, the request
  // for node 2 below is refused as pool exhausted.
  RunningService service({"--tunnel-network", "192.0.2.0/30"});
  const int64_t strangerAccount = service.store().AddAccount("other@quorvel.test", "other-password");
  ASSERT_GT(strangerAccount, 1);
  Api api = service.client();
  const std::string token = api.SignIn();
  const std::string stranger = api.SignIn("other@quorvel.test", "other-password");
  const std::string key = NewPublicKey();
  const int64_t device = api.RegisterDevice(token, key)["id"];
  ASSERT_EQ(api.RequestProfile(token, device, 1).status, 201);
  const int64_t strangerDevice = api.RegisterDevice(stranger)["id"];
  const std::string devices = "/devices/" + std::to_string(device);

  struct Case {
    std::string what;
    Answer answer;
    int status;
    std::string error;
  };
  // All requests run in order while the table is built, before any check. A device or profile of
  // another account answers 404 like an unknown id, and a device id too large for int64 also
  // answers 404 instead of 400.
  const std::vector<Case> cases = {
      {"unknown node", api.RequestProfile(token, device, 99), 404, "node not found"},
      {"unknown device", api.RequestProfile(token, 999, 1), 404, "device not found"},
      {"device id beyond int64",
       api.Post("/devices/99999999999999999999/node-profiles", token,
                nlohmann::json{{"node_id", 1}, {"protocol", "amneziawg"}}),
       404, "device not found"},
      {"device of another account", api.RequestProfile(stranger, device, 1), 404, "device not found"},
      {"profile of another account", api.Get("/device-profiles/1/tunnel-profile", stranger), 404, "profile not found"},
      {"unknown profile", api.Get("/device-profiles/-1/tunnel-profile", token), 404, "profile not found"},
      {"pool exhausted", api.RequestProfile(token, device, 2), 503, "address pool exhausted"},
      {"other protocol",
       api.Post(devices + "/node-profiles", token, nlohmann::json{{"node_id", 1}, {"protocol", "wireguard"}}), 400,
       "protocol must be \"amneziawg\""},
      {"node id as text",
       api.Post(devices + "/node-profiles", token, nlohmann::json{{"node_id", "1"}, {"protocol", "amneziawg"}}), 400,
       "invalid JSON body: json: cannot decode string into \"node_id\" of type integer"},
      {"no node id", api.Post(devices + "/node-profiles", token, nlohmann::json{{"protocol", "amneziawg"}}), 400,
       "node_id is required"},
      {"key registered",
       api.Post("/devices", stranger, nlohmann::json{{"name", "x"}, {"platform", "linux"}, {"public_key", key}}), 409,
       "public key is already registered"},
      {"key too short",
       api.Post("/devices", token, nlohmann::json{{"name", "x"}, {"platform", "linux"}, {"public_key", "AAAA"}}), 400,
       "public_key must be the base64 text of a 32-byte key"},
      {"name missing",
       api.Post("/devices", token, nlohmann::json{{"platform", "linux"}, {"public_key", NewPublicKey()}}), 400,
       "name is required"},
      {"name too long",
       api.Post("/devices", token,
                nlohmann::json{{"name", std::string(129, 'n')}, {"platform", "linux"}, {"public_key", NewPublicKey()}}),
       400, "name is too long"},
      {"control character in name",
       api.Post("/devices", token,
                nlohmann::json{{"name", "a\nb"}, {"platform", "linux"}, {"public_key", NewPublicKey()}}),
       400, "name contains control characters"},
      {"body too large", api.Post("/devices", token, std::string(kMaxBodyBytes + 1, ' ')), 413,
       "request body too large"},
      {"unknown path", api.Get("/devices/1", token), 404, "not found"},
  };
  // Each refusal must have its status and exactly the error envelope, with no other key.
  for (const Case& c : cases) {
    EXPECT_EQ(c.answer.status, c.status) << c.what;
    EXPECT_EQ(c.answer.body, ErrorEnvelope(c.error)) << c.what;
  }
  // Nothing the stranger did reached the demo account's devices.
  const nlohmann::json listed = api.Get("/devices", token).body["devices"];
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["profiles"].size(), 1u);
  EXPECT_EQ(api.Get("/devices", stranger).body["devices"][0]["id"], strangerDevice);
}

// Registers the maximum number of devices an account may have; one more is refused with 409.
TEST(DevService, DeviceCountIsBounded) {
  RunningService service;
  Api api = service.client();
  const std::string token = api.SignIn();
  for (size_t i = 0; i < Store::kMaxDevicesPerAccount; ++i) api.RegisterDevice(token);
  Answer refused =
      api.Post("/devices", token, nlohmann::json{{"name", "x"}, {"platform", "linux"}, {"public_key", NewPublicKey()}});
  EXPECT_EQ(refused.status, 409);
  EXPECT_EQ(refused.body, ErrorEnvelope("device limit reached"));
}

// Options override what the profiles carry: one endpoint for every node, the peer key, the
// network, the allowed IPs, an empty DNS list, MTU, a keepalive of 0 and no amneziawg parameters.
// --omit-tunnel-profile drops the tunnel profile from the creation answer, yet the tunnel-profile
// path still serves it.
TEST(DevService, TunnelOptionsShapeTheProfiles) {
  const std::string peerKey = NewPublicKey();
  RunningService service({"--omit-tunnel-profile", "--node-endpoint", "127.0.0.1:51999", "--peer-public-key", peerKey,
                          "--tunnel-network", "203.0.113.0/24", "--allowed-ips", "203.0.113.1/32", "--dns", "", "--mtu",
                          "1420", "--keepalive", "0", "--no-amneziawg-params"});
  Api api = service.client();
  const std::string token = api.SignIn();
  const Answer nodes = api.Get("/nodes", token);
  for (const auto& node : nodes.body["nodes"]) EXPECT_EQ(node["endpoint"], "127.0.0.1:51999");

  Answer created = api.RequestProfile(token, api.RegisterDevice(token)["id"], 4);
  ASSERT_EQ(created.status, 201);
  EXPECT_FALSE(created.body.contains("tunnel_profile")) << created.body;
  Answer fetched = api.Get("/device-profiles/" + to_string(created.body["profile"]["id"]) + "/tunnel-profile", token);
  ASSERT_EQ(fetched.status, 200);
  const nlohmann::json expectedInterface = {
      {"addresses", {"203.0.113.2/32"}}, {"dns", nlohmann::json::array()}, {"mtu", 1420}};
  const nlohmann::json expectedPeer = {{"public_key", peerKey},
                                       {"preshared_key", ""},
                                       {"endpoint", "127.0.0.1:51999"},
                                       {"allowed_ips", {"203.0.113.1/32"}},
                                       {"persistent_keepalive", 0}};
  const nlohmann::json& tunnel = fetched.body["tunnel_profile"];
  EXPECT_EQ(tunnel["interface"], expectedInterface);
  EXPECT_EQ(tunnel["peer"], expectedPeer);
  EXPECT_EQ(tunnel["amneziawg"], nlohmann::json::object());
}

// Ten thousand generated nodes keep consecutive ids from 1, endpoints only in the three
// documentation ranges, and no endpoint repeated.
TEST(DevService, ManyGeneratedNodes) {
  RunningService service({"--nodes", "10000"});
  Api api = service.client();
  Answer answer = api.Get("/nodes", api.SignIn());
  ASSERT_EQ(answer.status, 200);
  const nlohmann::json& nodes = answer.body["nodes"];
  ASSERT_EQ(nodes.size(), 10000u);
  std::set<std::string> endpoints;
  for (size_t i = 0; i < nodes.size(); ++i) {
    ASSERT_EQ(nodes[i]["id"], static_cast<int64_t>(i) + 1);
    const std::string endpoint = nodes[i]["endpoint"];
    ASSERT_TRUE(endpoint.starts_with("192.0.2.") || endpoint.starts_with("198.51.100.") ||
                endpoint.starts_with("203.0.113."))
        << endpoint;
    endpoints.insert(endpoint);
  }
  EXPECT_EQ(endpoints.size(), nodes.size());
}

// The hook exits with status 3 while the marker exists; otherwise it appends its QUORVEL_
// variables, sorted by name so their order is fixed. The first request therefore fails with 500
// and leaves nothing behind; after the marker goes the profile is created, and a repeat answers
// 200 without running the hook.
TEST(DevService, ProfileHookSeesTheNewProfile) {
  testsupport::TempDir dir("devservice-test");
  const std::string hook = dir.path() + "/hook.sh";
  const std::string seen = dir.path() + "/seen";
  const std::string failMarker = dir.path() + "/fail";
  // Fails while the marker exists, then records what it was told.
  WriteScript(hook,
              "[ -e '" + failMarker + "' ] && exit 3\n" +
                  "env | grep -E '^QUORVEL_(ASSIGNED_IP|DEVICE_ID|DEVICE_PUBLIC_KEY|NODE_ID|PROFILE_ID)=' | sort >> '" +
                  seen + "'\n");
  ASSERT_TRUE(fsutil::WriteFileAtomic(failMarker, "").has_value());

  RunningService service({"--on-profile-created", hook, "--tunnel-network", "192.0.2.0/24"});
  Api api = service.client();
  const std::string token = api.SignIn();
  const std::string publicKey = NewPublicKey();
  const int64_t device = api.RegisterDevice(token, publicKey)["id"];

  Answer failed = api.RequestProfile(token, device, 5);
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.body, ErrorEnvelope("profile hook failed"));
  // The failed profile is gone, with its address and the node choice.
  nlohmann::json listed = api.Get("/devices", token).body["devices"][0];
  EXPECT_TRUE(listed["profiles"].empty());
  EXPECT_TRUE(listed["last_selected_node_id"].is_null());

  ASSERT_TRUE(fsutil::RemoveIfExists(failMarker).has_value());
  Answer created = api.RequestProfile(token, device, 5);
  ASSERT_EQ(created.status, 201) << created.body;
  EXPECT_EQ(api.RequestProfile(token, device, 5).status, 200);  // no hook for a profile that exists

  const std::string profileID = to_string(created.body["profile"]["id"]);
  auto text = fsutil::ReadFile(seen);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text,
            "QUORVEL_ASSIGNED_IP=192.0.2.2/32\n"
            "QUORVEL_DEVICE_ID=" +
                std::to_string(device) + "\n" + "QUORVEL_DEVICE_PUBLIC_KEY=" + publicKey + "\n" +
                "QUORVEL_NODE_ID=5\n"
                "QUORVEL_PROFILE_ID=" +
                profileID + "\n");

  // Both runs of the hook are logged with their exit status, the failed one and the successful
  // one.
  const std::vector<std::string> log = service.log();
  EXPECT_NE(std::find(log.begin(), log.end(), "profile hook exited with status 3"), log.end());
  EXPECT_NE(std::find(log.begin(), log.end(), "profile hook exited with status 0"), log.end());
}

// The built program, as scripts and other tests run it.
class ServiceProcess {
 public:
  explicit ServiceProcess(const std::vector<std::string>& args) {
    // The environment variable names the program; when it is unset or empty, the path is taken
    // relative to the test binary's directory.
    const char* path = std::getenv("QUORVEL_DEVSERVICE");
    std::string program = path != nullptr ? path : "";
    if (program.empty()) {
      // Run by hand from the build directory rather than through ctest.
      program = (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "tools/devservice/quorvel-devservice")
                    .string();
    }
    // When the program is not executable or the pipe cannot be made, pid_ stays -1 and started()
    // is false, so the tests skip.
    if (access(program.c_str(), X_OK) != 0) return;
    int out[2];
    // Both ends are close-on-exec: the child receives the write end only as its standard output
    // through dup2, whose new descriptor stays open across exec.
    if (pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::vector<std::string> argvText = {program};
    argvText.insert(argvText.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& arg : argvText) argv.push_back(arg.data());
    argv.push_back(nullptr);
    // The child inherits the test's environment; a failed spawn sets pid_ to -1 so started()
    // reports it.
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes its write end so that read() gives end of file once the child exits and
    // closes its output.
    close(out[1]);
    out_ = out[0];
  }
  // Kills and reaps a child still running, so no process outlives the test; a child already reaped
  // by Terminate has pid_ -1 and is skipped.
  ~ServiceProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
  }

  bool started() const { return pid_ > 0; }

  // The next line of standard output; empty after ten seconds without one.
  std::string ReadLine() {
    // One deadline covers the whole call, however many reads it takes.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (true) {
      const size_t newline = buffer_.find('\n');
      if (newline != std::string::npos) {
        std::string line = buffer_.substr(0, newline);
        buffer_.erase(0, newline + 1);
        return line;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd fd{out_, POLLIN, 0};
      // No time left, a poll that times out or fails, all give the empty string.
      if (left.count() <= 0 || poll(&fd, 1, static_cast<int>(left.count())) <= 0) return "";
      char chunk[4096];
      const ssize_t got = read(out_, chunk, sizeof chunk);
      // A read of zero means the child closed its output, usually because it exited.
      if (got <= 0) return "";
      buffer_.append(chunk, static_cast<size_t>(got));
    }
  }

  // Sends SIGTERM and gives the wait status, or -1 when it did not end.
  int Terminate() {
    // Polls without blocking up to 1000 times at 10 ms, about ten seconds; once reaped, pid_ is
    // set to -1 so the destructor does not signal it again.
    kill(pid_, SIGTERM);
    for (int i = 0; i < 1000; ++i) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return status;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }

  // What it wrote after the lines already read.
  std::string RestOfOutput() {
    std::string rest;
    // Stops at the first empty string: end of output, the ten-second deadline or a blank line.
    for (std::string line = ReadLine(); !line.empty(); line = ReadLine()) rest += line + "\n";
    return rest;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string buffer_;
};

// The program prints its address, the demo email and the password, then one log line per request
// as method, path and status, with no query string. A token in the query is not accepted. After
// SIGTERM it exits with 0, and nothing it prints afterwards holds the token or the password.
TEST(DevServiceProgram, AnnouncesItsAddressLogsRequestsAndStopsOnSignal) {
  ServiceProcess process({"--listen", "127.0.0.1:0", "--password", "s3cret-Pass"});
  if (!process.started()) GTEST_SKIP() << "quorvel-devservice is not built";
  const std::string listening = process.ReadLine();
  ASSERT_TRUE(listening.starts_with("listening on http://127.0.0.1:")) << listening;
  EXPECT_EQ(process.ReadLine(), "demo account: demo@quorvel.test");
  EXPECT_EQ(process.ReadLine(), "demo password: s3cret-Pass");

  // The port is taken: a second service must say so rather than share it.
  ServiceProcess second({"--listen", listening.substr(listening.rfind('/') + 1)});
  // The second process prints no line before it stops, then Terminate must show it exited with
  // status 1.
  EXPECT_EQ(second.ReadLine(), "");
  const int secondStatus = second.Terminate();
  EXPECT_TRUE(WIFEXITED(secondStatus) && WEXITSTATUS(secondStatus) == 1) << secondStatus;

  // The line gives the scheme, host and port that the client connects to.
  Api api(listening.substr(std::string("listening on ").size()));
  const std::string token = api.SignIn(kDemoEmail, "s3cret-Pass");
  ASSERT_FALSE(token.empty());
  EXPECT_EQ(api.Get("/nodes", token).status, 200);
  EXPECT_EQ(api.Get("/session?token=" + token, "").status, 401);

  EXPECT_EQ(process.ReadLine(), "POST /api/customer/v1/session 200");
  EXPECT_EQ(process.ReadLine(), "GET /api/customer/v1/nodes 200");
  EXPECT_EQ(process.ReadLine(), "GET /api/customer/v1/session 401");

  const int status = process.Terminate();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const std::string rest = process.RestOfOutput();
  EXPECT_EQ(rest.find(token), std::string::npos);
  EXPECT_EQ(rest.find("s3cret"), std::string::npos);
}

TEST(DevServiceProgram, ServesHTTPSWithTheGivenCertificate) {
  testsupport::TempDir dir("devservice-test");
  const std::string cert = dir.path() + "/cert.pem";
  const std::string key = dir.path() + "/key.pem";
  const std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -keyout '" + key +
                              "' -out '" + cert + "' >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) GTEST_SKIP() << "openssl cannot make a test certificate";

  ServiceProcess process({"--listen", "127.0.0.1:0", "--tls-cert", cert, "--tls-key", key});
  if (!process.started()) GTEST_SKIP() << "quorvel-devservice is not built";
  const std::string listening = process.ReadLine();
  ASSERT_TRUE(listening.starts_with("listening on https://127.0.0.1:")) << listening;

  httplib::Client client(listening.substr(std::string("listening on ").size()));
  // Verification is off because the certificate is self-signed; a request without a token must
  // still get the 401 envelope over HTTPS.
  client.enable_server_certificate_verification(false);
  client.set_connection_timeout(5);
  Answer answer = ToAnswer(client.Get("/api/customer/v1/nodes"));
  EXPECT_EQ(answer.status, 401);
  EXPECT_EQ(answer.body, ErrorEnvelope("invalid or expired token"));

  const int status = process.Terminate();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace devservice
