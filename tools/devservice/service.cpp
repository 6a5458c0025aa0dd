/*
 * Serves the HTTP routes of the development customer API on top of the in-memory store. The
 * Service constructor builds the store from the options, keeps the tunnel settings and renders the
 * node list once. Install then registers the logging, error and exception handlers and one handler
 * for each route. Each route first authorizes the bearer token, then parses its body or path id,
 * calls the store and answers with JSON built by the render functions. Creating a profile can also
 * run an external program, and the profile is discarded when that program fails.
 */
#include "service.h"

#include <httplib.h>

#include "base/quote.h"
#include "base/strings.h"
#include "hook.h"
#include "requests.h"

namespace devservice {

namespace {

// With the charset parameter the HTTP library leaves answers uncompressed:
// it would otherwise brotli-compress at its slowest setting, which takes
// seconds for a large node list and would swamp every measurement.
constexpr const char* kJson = "application/json; charset=utf-8";
constexpr const char* kSessionPath = "/api/customer/v1/session";
constexpr const char* kNodesPath = "/api/customer/v1/nodes";
constexpr const char* kDevicesPath = "/api/customer/v1/devices";
// Ids are captured as runs of digits with an optional minus sign; PathID turns the first capture
// into a number.
constexpr const char* kProfilesPath = R"(/api/customer/v1/devices/(-?[0-9]+)/node-profiles)";
constexpr const char* kTunnelProfilePath = R"(/api/customer/v1/device-profiles/(-?[0-9]+)/tunnel-profile)";

void Answer(httplib::Response& response, int status, const nlohmann::json& body) {
  response.status = status;
  response.set_content(Dump(body), kJson);
}

void Refuse(httplib::Response& response, const ApiError& error) {
  response.status = error.status;
  response.set_content(ErrorBody(error.message), kJson);
}

// The "error" text of answers that no handler wrote: unknown paths, bodies
// over the limit, requests the HTTP layer could not parse.
std::string GenericError(int status) {
  switch (status) {
    case 400:
      return "bad request";
    case 404:
      return "not found";
    case 413:
      return "request body too large";
    case 414:
      return "request URI too long";
    default:
      return "request failed";
  }
}

// The token of an "Authorization: Bearer TOKEN" header, or empty text.
std::string BearerToken(const httplib::Request& request) {
  const std::string header = request.get_header_value("Authorization");
  constexpr std::string_view kScheme = "bearer ";
  // The scheme is matched without regard to case. A header that is no longer than "bearer "
  // itself, or that uses another scheme, gives empty text, which is then passed to the store like
  // any other token.
  if (header.size() <= kScheme.size() || base::AsciiLower(header.substr(0, kScheme.size())) != kScheme) return "";
  // Blanks around the token are trimmed, so "Bearer   abc " gives "abc".
  return std::string(base::TrimSpace(std::string_view(header).substr(kScheme.size())));
}

// Method and path are logged as they came (the path decoded) unless they
// hold anything that could garble the log, which is then quoted.
std::string Loggable(const std::string& text) {
  if (text.empty()) return "-";
  for (unsigned char c : text) {
    // A space (0x20) also causes quoting, so method, path and status stay separate fields in a log
    // line.
    if (c <= 0x20 || c >= 0x7F) return base::Quote(text);
  }
  return text;
}

// An identifier from a path; one outside int64 names nothing that exists.
std::optional<int64_t> PathID(const httplib::Request& request) { return base::ParseInt64(request.matches[1].str()); }

std::vector<ExitNode> NodesFor(const Options& options) {
  // The endpoint override is applied after the catalogue is chosen, so it covers both built-in and
  // generated nodes.
  std::vector<ExitNode> nodes = options.nodeCount ? GeneratedNodes(*options.nodeCount) : BuiltinNodes();
  if (options.nodeEndpoint) {
    for (ExitNode& node : nodes) node.endpoint = FormatHostPort(*options.nodeEndpoint);
  }
  return nodes;
}

}  // namespace

// tunnel_ is filled in TunnelSettings member order: peer key, allowed IPs, DNS, MTU, keepalive,
// then the parameter flag.
Service::Service(const Options& options, LogSink log)
    : store_(NodesFor(options), options.tunnelNetwork),
      tunnel_{options.peerPublicKey, options.allowedIPs, options.dns,
              options.mtu,           options.keepalive,  options.amneziawgParams},
      omitTunnelProfile_(options.omitTunnelProfile),
      hookProgram_(options.onProfileCreated),
      log_(std::move(log)) {
  // The account is added once the store exists. The node list is then rendered a single time,
  // because it does not change after construction; GET on the nodes path sends this stored text.
  store_.AddAccount(options.email, options.password);
  nlohmann::json nodes = nlohmann::json::array();
  for (const ExitNode& node : store_.nodes()) nodes.push_back(NodeJson(node));
  nodesBody_ = Dump({{"nodes", nodes}});
}

Reply<Account> Service::Authorize(const httplib::Request& request) const {
  // A missing or malformed header gives empty text, so deciding to reject it is left to the store.
  return store_.Authenticate(BearerToken(request));
}

Reply<void> Service::AnnounceProfile(const ProfileGrant& grant) {
  // Without --on-profile-created, a new profile is accepted as it is.
  if (hookProgram_.empty()) return {};
  const Environment environment = {
      {"QUORVEL_DEVICE_PUBLIC_KEY", grant.devicePublicKey},
      {"QUORVEL_ASSIGNED_IP", InterfaceAddress(grant.profile)},
      {"QUORVEL_NODE_ID", std::to_string(grant.profile.nodeID)},
      {"QUORVEL_DEVICE_ID", std::to_string(grant.profile.deviceID)},
      {"QUORVEL_PROFILE_ID", std::to_string(grant.profile.id)},
  };
  auto status = RunHook(hookProgram_, environment);
  // The outcome is logged either way: the described wait status when the program ran, or the error
  // when it could not be run.
  log_("profile hook " + (status ? DescribeWaitStatus(*status) : "failed: " + status.error().message()));
  // Only a zero status keeps the profile. A non-zero status or a failure to run removes the
  // profile from the store, and the request fails with 500.
  if (status && *status == 0) return {};
  store_.DiscardProfile(grant);
  return std::unexpected(ApiError{500, "profile hook failed"});
}

void Service::Install(httplib::Server& server) {
  using httplib::Request;
  using httplib::Response;

  // The HTTP layer refuses bodies above kMaxBodyBytes; the error handler below supplies the text
  // of its 413 answer.
  server.set_payload_max_length(kMaxBodyBytes);
  // Logged just before the answer is written rather than after, so that a
  // client holding its answer finds the line already in the log.
  server.set_post_routing_handler([this](const Request& request, Response& response) {
    log_(Loggable(request.method) + " " + Loggable(request.path) + " " + std::to_string(response.status));
  });
  server.set_error_handler(httplib::Server::HandlerWithResponse([](const Request&, Response& response) {
    // A body that is already set means a handler refused with its own message, and that message is
    // kept. Only bare error statuses get the generic text.
    if (!response.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
    response.set_content(ErrorBody(GenericError(response.status)), kJson);
    return httplib::Server::HandlerResponse::Handled;
  }));
  server.set_exception_handler([](const Request&, Response& response, std::exception_ptr) {
    // Any exception thrown by a handler becomes a 500 answer with a fixed message.
    Refuse(response, ApiError{500, "internal error"});
  });

  // Signing in needs no token; the answer carries the new token and the account.
  server.Post(kSessionPath, [this](const Request& request, Response& response) {
    auto body = ParseSignIn(request.body);
    if (!body) return Refuse(response, body.error());
    auto session = store_.SignIn(body->email, body->password);
    if (!session) return Refuse(response, session.error());
    Answer(response, 200,
           {{"token", session->token}, {"account", AccountJson(session->account, std::chrono::system_clock::now())}});
  });

  server.Get(kSessionPath, [this](const Request& request, Response& response) {
    auto account = Authorize(request);
    if (!account) return Refuse(response, account.error());
    Answer(response, 200, {{"account", AccountJson(*account, std::chrono::system_clock::now())}});
  });

  server.Delete(kSessionPath, [this](const Request& request, Response& response) {
    auto account = Authorize(request);
    if (!account) return Refuse(response, account.error());
    // The token is read from the header again; Authorize has already shown that it names a
    // session.
    store_.SignOut(BearerToken(request));
    // A 204 answer carries no body.
    response.status = 204;
  });

  server.Get(kNodesPath, [this](const Request& request, Response& response) {
    auto account = Authorize(request);
    if (!account) return Refuse(response, account.error());
    response.status = 200;
    // The text rendered in the constructor is sent as it is.
    response.set_content(nodesBody_, kJson);
  });

  server.Get(kDevicesPath, [this](const Request& request, Response& response) {
    auto account = Authorize(request);
    if (!account) return Refuse(response, account.error());
    nlohmann::json devices = nlohmann::json::array();
    for (const Device& device : store_.Devices(account->id)) devices.push_back(DeviceJson(device));
    Answer(response, 200, {{"devices", devices}});
  });

  server.Post(kDevicesPath, [this](const Request& request, Response& response) {
    auto account = Authorize(request);
    if (!account) return Refuse(response, account.error());
    auto body = ParseNewDevice(request.body);
    if (!body) return Refuse(response, body.error());
    // The new device belongs to the account that the token names.
    auto device = store_.CreateDevice(account->id, *body);
    if (!device) return Refuse(response, device.error());
    Answer(response, 201, {{"device", DeviceJson(*device)}});
  });

  server.Post(kProfilesPath, [this](const Request& request, Response& response) {
    auto account = Authorize(request);
    // Authorization is checked before the body and the path id, so a request without a valid token
    // never gets their error messages.
    if (!account) return Refuse(response, account.error());
    auto body = ParseProfileRequest(request.body);
    if (!body) return Refuse(response, body.error());
    const std::optional<int64_t> deviceID = PathID(request);
    // An id that does not fit in int64 cannot name a device, so it is answered as not found.
    if (!deviceID) return Refuse(response, ApiError{404, "device not found"});

    // The lock is held from the store request through the program run and any discard, so profile
    // requests run one at a time.
    std::lock_guard lock(profileRequests_);
    auto grant = store_.RequestProfile(account->id, *deviceID, body->nodeID);
    if (!grant) return Refuse(response, grant.error());
    if (grant->created) {
      // The program runs only for newly created profiles; a profile that already existed is
      // answered without running it.
      if (auto announced = AnnounceProfile(*grant); !announced) return Refuse(response, announced.error());
    }
    nlohmann::json answer = {{"profile", ProfileJson(grant->profile)}, {"created", grant->created}};
    // --omit-tunnel-profile drops only this member; created still decides between 201 and 200.
    if (!omitTunnelProfile_) answer["tunnel_profile"] = TunnelProfileJson(*grant, tunnel_);
    Answer(response, grant->created ? 201 : 200, answer);
  });

  server.Get(kTunnelProfilePath, [this](const Request& request, Response& response) {
    auto account = Authorize(request);
    if (!account) return Refuse(response, account.error());
    const std::optional<int64_t> profileID = PathID(request);
    if (!profileID) return Refuse(response, ApiError{404, "profile not found"});
    auto grant = store_.FindProfile(account->id, *profileID);
    if (!grant) return Refuse(response, grant.error());
    // This route always includes the tunnel profile, whatever --omit-tunnel-profile says.
    Answer(response, 200,
           {{"profile", ProfileJson(grant->profile)}, {"tunnel_profile", TunnelProfileJson(*grant, tunnel_)}});
  });
}

}  // namespace devservice
