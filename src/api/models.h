// Records of the service's customer API. They are only ever decoded from
// the service's answers; optional members keep absence apart from a
// present zero or empty value.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace api {

// Decoded from the "account" member of SessionResponse, AccountResponse and APIErrorEnvelope; a
// key the body leaves out keeps the default given here, so a plain 0 or "" cannot tell a missing
// key from a sent one.
struct Account {
  int64_t ID = 0;
  std::string Email;
  std::string Role;
  std::string Status;
  std::string SubscriptionStatus;
  bool ServiceEnabled = false;
  int64_t PlanGB = 0;
  int64_t QuotaBytes = 0;
  int64_t UsedBytes = 0;
  // Absent and null both leave nullopt, while a sent 0 gives a present 0, so callers test
  // has_value() before reading.
  std::optional<int64_t> CycleUsedBytes;
  std::optional<int64_t> CycleQuotaBytes;
  int64_t MonthlyPriceCents = 0;
  std::string BillingProvider;
  std::string BillingPortalURL;
  // An empty string sent by the server stays present as "", not nullopt.
  std::optional<std::string> BillingAccountToken;
  std::optional<std::string> SubscriptionCurrentPeriodStart;
  std::optional<std::string> SubscriptionCurrentPeriodEnd;
  std::optional<std::string> ServiceBlockReason;
};

struct ExitNode {
  int64_t ID = 0;
  std::string Name;
  std::string Provider;
  std::string Region;
  std::string Status;
  std::string Runtime;
  std::string Endpoint;
  bool AWGEnabled = false;
  bool HasIPv6 = false;
};

// The same record is decoded for each entry of CustomerDevice::Profiles and for the single Profile
// of DeviceProfileResponse.
struct DeviceProfile {
  int64_t ID = 0;
  int64_t NodeID = 0;
  std::string NodeName;
  std::string Region;
  std::string Protocol;
  std::string AssignedIP;
  std::string AssignedIPv6;
  bool Enabled = false;
  std::optional<std::string> LastHandshakeAt;
  int64_t RxBytes = 0;
  int64_t TxBytes = 0;
};

struct CustomerDevice {
  int64_t ID = 0;
  std::string Name;
  std::string Platform;
  bool Enabled = false;
  std::string PublicKey;
  std::optional<int64_t> LastSelectedNodeID;
  std::vector<DeviceProfile> Profiles;
};

struct TunnelInterface {
  std::vector<std::string> Addresses;
  std::vector<std::string> DNS;
  int64_t MTU = 0;
  // Left nullopt when the tunnel profile's "interface" object has no "private_key".
  std::optional<std::string> PrivateKey;
};

struct TunnelPeer {
  std::string PublicKey;
  std::string PresharedKey;
  std::string Endpoint;
  std::vector<std::string> AllowedIPs;
  int64_t PersistentKeepalive = 0;
};

struct TunnelNode {
  int64_t ID = 0;
  std::string Name;
  std::string Region;
  std::string Status;
  std::string Runtime;
};

struct TunnelProfile {
  int64_t ID = 0;
  std::string Protocol;
  TunnelInterface Interface;
  TunnelPeer Peer;
  // Parameter names keep their letter case; std::map orders them by bytes.
  std::map<std::string, int64_t> AmneziaWG;
  TunnelNode Node;
};

struct SessionResponse {
  std::string Token;
  api::Account Account;
};

struct AccountResponse {
  api::Account Account;
};

struct NodeListResponse {
  std::vector<ExitNode> Nodes;
};

struct DeviceListResponse {
  std::vector<CustomerDevice> Devices;
};

struct DeviceCreateResponse {
  CustomerDevice Device;
  std::optional<std::string> PrivateKey;
};

struct DeviceProfileResponse {
  DeviceProfile Profile;
  // Null or a missing key leaves nullopt; an empty object gives a present profile with default
  // members.
  std::optional<api::TunnelProfile> TunnelProfile;
  std::optional<std::string> Config;
  std::optional<bool> Created;
};

// The body of a failed request. Its message is the server's "error" text.
struct APIErrorEnvelope {
  // Filled from the JSON key "error".
  std::string ErrorCode;
  std::optional<std::string> Status;
  std::optional<std::string> SubscriptionStatus;
  // Stays nullopt when the body sends no "account"; otherwise it is decoded with the same rules as
  // a successful answer's account.
  std::optional<api::Account> Account;
};

}  // namespace api
