/*
 * Implements FakeService, a scripted customer API. Its constructor registers one answer per method
 * and path, and several answers are built at request time from the fake's editable fields and the
 * decoded request body. Log lists the requests received. RequestFields and its jsonutil field
 * table decode just the public key and node id that those answers echo back.
 */
#include "app_test_support.h"

#include "jsonutil/decode.h"

namespace app::testing {
namespace {

// The members of the request bodies that the fake answers depend on.
struct RequestFields {
  std::string PublicKey;
  int64_t NodeID = 0;
};

}  // namespace
}  // namespace app::testing

// This specialization of jsonutil's template is written outside app::testing; it maps each
// RequestFields field to its JSON member name for Decode.
template <>
struct jsonutil::Fields<app::testing::RequestFields> {
  static const FieldTable<app::testing::RequestFields>& Table() {
    using R = app::testing::RequestFields;
    static const FieldTable<R> table = {Field("public_key", &R::PublicKey), Field("node_id", &R::NodeID)};
    return table;
  }
};

namespace app::testing {

namespace {

std::string TunnelProfileJSON(const std::string& protocol) {
  return R"({"id":90,"protocol":")" + protocol +
         R"(","interface":{"addresses":["10.70.0.2/32"],"dns":["10.70.0.1"],"mtu":1280},)"
         R"("peer":{"public_key":"PEERKEY","endpoint":"192.0.2.10:443","allowed_ips":["0.0.0.0/0"],)"
         R"("persistent_keepalive":25},"amneziawg":{"Jc":4,"S1":15}})";
}

}  // namespace

FakeService::FakeService() {
  server.On("POST", "/api/customer/v1/session", 200,
            R"({"token":"tok-1","account":{"id":1,"email":"ada@example.com","quota_bytes":100}})");
  server.On("DELETE", "/api/customer/v1/session", 204, "");
  server.On("GET", "/api/customer/v1/session", 200, R"({"account":{"id":1,"email":"ada@example.com"}})");
  // The nodes are read at request time through this, so a test can edit nodesJSON or devicesJSON
  // after construction.
  server.On("GET", "/api/customer/v1/nodes",
            [this](const testsupport::RecordedRequest&) { return Answer(200, nodesJSON); });
  server.On("GET", "/api/customer/v1/devices",
            [this](const testsupport::RecordedRequest&) { return Answer(200, devicesJSON); });
  server.On("POST", "/api/customer/v1/devices", [this](const testsupport::RecordedRequest& request) {
    // A body that fails to decode yields an empty key rather than an error, and the created device
    // echoes the key back under id nextDeviceID.
    const std::string key = jsonutil::Decode<RequestFields>(request.body).value_or(RequestFields{}).PublicKey;
    return Answer(201, R"({"device":{"id":)" + std::to_string(nextDeviceID) +
                           R"(,"enabled":true,"platform":"linux","public_key":")" + key + "\"}}");
  });
  // Paths are fixed strings, so a profile route is registered for each device id from 1 to 50;
  // other ids have no route here.
  for (int device = 1; device <= 50; ++device) {
    server.On("POST", "/api/customer/v1/devices/" + std::to_string(device) + "/node-profiles",
              [this](const testsupport::RecordedRequest& request) {
                int64_t node = jsonutil::Decode<RequestFields>(request.body).value_or(RequestFields{}).NodeID;
                // A non-zero profileNode overrides the requested node.
                if (profileNode != 0) node = profileNode;
                std::string answer = R"({"profile":{"id":77,"node_id":)" + std::to_string(node) + "}";
                // When includeTunnelProfile is false the answer lacks a tunnel profile, so the
                // client must fetch it from the profile-77 route below.
                if (includeTunnelProfile) answer += R"(,"tunnel_profile":)" + TunnelProfileJSON(protocol);
                return Answer(200, answer + "}");
              });
  }
  server.On("GET", "/api/customer/v1/device-profiles/77/tunnel-profile", [this](const testsupport::RecordedRequest&) {
    return Answer(200, R"({"tunnel_profile":)" + TunnelProfileJSON(protocol) + "}");
  });
}

std::vector<std::string> FakeService::Log() const {
  std::vector<std::string> log;
  for (const auto& request : server.requests()) log.push_back(request.method + " " + request.path);
  return log;
}

}  // namespace app::testing
