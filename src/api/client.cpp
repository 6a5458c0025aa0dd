#include "api/client.h"

#include <optional>
#include <utility>

#include "api/base_url.h"
#include "api/http_session.h"
#include "api/records_json.h"
#include "api/request_body.h"
#include "api/status_text.h"
#include "base/quote.h"
#include "base/strings.h"
#include "jsonutil/decode.h"

namespace api {

namespace {

constexpr std::string_view kSessionPath = "/api/customer/v1/session";
constexpr std::string_view kNodesPath = "/api/customer/v1/nodes";
constexpr std::string_view kDevicesPath = "/api/customer/v1/devices";

// "GET" reads "Get" in messages.
std::string MethodWord(std::string_view method) {
  std::string word = base::AsciiLower(method);
  if (!word.empty() && word[0] >= 'a' && word[0] <= 'z') word[0] = static_cast<char>(word[0] - 'a' + 'A');
  return word;
}

// The server's own "error" text when the body carries one; the status
// line otherwise.
base::Error StatusError(long status, std::string_view body) {
  auto envelope = jsonutil::Decode<APIErrorEnvelope>(body);
  if (envelope && !envelope->ErrorCode.empty()) return base::Error(envelope->ErrorCode);
  return base::Error("server returned HTTP " + std::to_string(status) + ": " + std::string(StatusText(status)));
}

// The body is released as soon as it is decoded.
template <typename Envelope>
base::Result<Envelope> DecodeAnswer(base::Result<std::string> body) {
  if (!body) return base::Fail(body.error());
  return jsonutil::Decode<Envelope>(*body);
}

// The one member of the answer's envelope that the operation returns.
template <typename Envelope, typename Member>
base::Result<Member> AnswerMember(base::Result<std::string> body, Member Envelope::*member) {
  auto answer = DecodeAnswer<Envelope>(std::move(body));
  if (!answer) return base::Fail(answer.error());
  return std::move((*answer).*member);
}

}  // namespace

Client::Client(std::string baseURL, std::string token, std::string userAgent)
    : baseURL_(std::move(baseURL)), token_(std::move(token)), userAgent_(std::move(userAgent)) {}

Client::~Client() = default;

base::Result<std::shared_ptr<Client>> NewClientWithUserAgent(std::string_view baseURL, std::string_view token,
                                                             std::string_view userAgent) {
  auto normalized = NormalizeBaseURL(baseURL);
  if (!normalized) return base::Fail(normalized.error());
  std::string agent(base::TrimSpace(userAgent));
  if (agent.empty()) agent = kDefaultUserAgent;
  return std::shared_ptr<Client>(new Client(std::move(*normalized), std::string(token), std::move(agent)));
}

std::shared_ptr<Client> Client::WithToken(std::string token) {
  std::shared_ptr<Client> signedIn(new Client(baseURL_, std::move(token), userAgent_));
  signedIn->http_ = std::move(http_);
  return signedIn;
}

base::Result<std::string> Client::request(const base::Context& ctx, std::string_view method, std::string_view path,
                                          const std::string* body) {
  HttpRequest http;
  http.method = method;
  http.url = baseURL_ + std::string(path);
  http.body = body;
  http.headers = {"Accept: application/json", "User-Agent: " + userAgent_};
  if (body != nullptr) http.headers.push_back("Content-Type: application/json");
  if (!token_.empty()) http.headers.push_back("Authorization: Bearer " + token_);

  auto sendFailure = [&](const base::Error& cause) {
    return base::Error(MethodWord(method) + " " + base::Quote(RedactPassword(http.url)) + ": " + cause.message(),
                       cause);
  };
  if (!http_) {
    auto session = HttpSession::Open();
    if (!session) return base::Fail(sendFailure(session.error()));
    http_ = std::move(*session);
  }
  auto answer = http_->Send(ctx, http);
  if (!answer) {
    if (answer.error().whileReading) return base::Fail(answer.error().error);
    return base::Fail(sendFailure(answer.error().error));
  }
  if (answer->status >= 200 && answer->status <= 299) return std::move(answer->body);
  return base::Fail(StatusError(answer->status, answer->body));
}

base::Result<SessionResponse> Client::SignIn(const base::Context& ctx, std::string_view email,
                                             std::string_view password, std::string_view deviceName,
                                             std::string_view platform) {
  const std::string body = RequestBody()
                               .Text("device_name", deviceName)
                               .Text("email", email)
                               .Text("password", password)
                               .Text("platform", platform)
                               .Encode();
  return DecodeAnswer<SessionResponse>(request(ctx, "POST", kSessionPath, &body));
}

base::Status Client::SignOut(const base::Context& ctx) {
  auto answer = request(ctx, "DELETE", kSessionPath, nullptr);
  if (!answer) return base::Fail(answer.error());
  return {};
}

base::Result<api::Account> Client::Account(const base::Context& ctx) {
  return AnswerMember(request(ctx, "GET", kSessionPath, nullptr), &AccountResponse::Account);
}

base::Result<std::vector<ExitNode>> Client::Nodes(const base::Context& ctx) {
  return AnswerMember(request(ctx, "GET", kNodesPath, nullptr), &NodeListResponse::Nodes);
}

base::Result<std::vector<CustomerDevice>> Client::Devices(const base::Context& ctx) {
  return AnswerMember(request(ctx, "GET", kDevicesPath, nullptr), &DeviceListResponse::Devices);
}

base::Result<CustomerDevice> Client::CreateDevice(const base::Context& ctx, std::string_view name,
                                                  std::string_view platform, std::string_view publicKey) {
  const std::string body =
      RequestBody().Text("name", name).Text("platform", platform).Text("public_key", publicKey).Encode();
  return AnswerMember(request(ctx, "POST", kDevicesPath, &body), &DeviceCreateResponse::Device);
}

base::Result<DeviceProfileResponse> Client::CreateProfile(const base::Context& ctx, int64_t deviceID, int64_t nodeID,
                                                          std::string_view protocol) {
  const std::string path = std::string(kDevicesPath) + "/" + std::to_string(deviceID) + "/node-profiles";
  const std::string body = RequestBody().Integer("node_id", nodeID).Text("protocol", protocol).Encode();
  return DecodeAnswer<DeviceProfileResponse>(request(ctx, "POST", path, &body));
}

base::Result<api::TunnelProfile> Client::TunnelProfile(const base::Context& ctx, int64_t profileID) {
  const std::string path = "/api/customer/v1/device-profiles/" + std::to_string(profileID) + "/tunnel-profile";
  auto answer = DecodeAnswer<DeviceProfileResponse>(request(ctx, "GET", path, nullptr));
  if (!answer) return base::Fail(answer.error());
  std::optional<api::TunnelProfile>& profile = answer->TunnelProfile;
  if (!profile) return base::Fail("tunnel profile was missing from the server response");
  return std::move(*profile);
}

}  // namespace api
