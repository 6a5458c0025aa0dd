// A canonical JSON text of every service record, written here rather than
// with the project's encoder: the fuzz targets compare records by these
// texts and feed them back to the decoder, which must read each one back to
// the same record. Members appear in table order; absent optional members
// are left out, present ones are written even when zero or empty.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "api/models.h"
#include "base/strings.h"

namespace fuzzdump {

// Builds JSON by appending to one string, text, as Dump drives a fresh Writer through the Record
// overload for the record's type. Each Record opens an object, calls Member once per field in a
// fixed order and closes it; Member picks its overload by the field's C++ type and recurses into
// Record for nested records and lists of them. A single flag, not a stack, decides whether a comma
// precedes the next key, so each place that writes a nested record sets it back afterwards.
// AppendString is public and static so the second decoder's writer escapes strings the same way.
class Writer {
 public:
  // Holds one complete object only once the outermost Record has returned.
  std::string text;

  void Open() {
    text += '{';
    first_ = true;
  }
  void Close() { text += '}'; }

  // Puts a comma before every key but the first since the last Open, then the quoted key and a
  // colon; the caller writes the value.
  void Key(std::string_view key) {
    if (!first_) text += ',';
    first_ = false;
    String(key);
    text += ':';
  }

  void String(std::string_view value) { AppendString(text, value); }

  static void AppendString(std::string& out, std::string_view value) {
    out += '"';
    for (char c : value) {
      const auto b = static_cast<unsigned char>(c);
      if (c == '"' || c == '\\') {
        out += '\\';
        out += c;
      } else if (b < 0x20) {
        out += "\\u00";
        out += base::kLowerHexDigits[b >> 4];
        out += base::kLowerHexDigits[b & 15];
      } else {
        out += c;  // bytes from 0x80 on are copied; the decoder made them valid UTF-8
      }
    }
    out += '"';
  }

  void Member(std::string_view key, const std::string& value) { Key(key), String(value); }
  void Member(std::string_view key, int64_t value) { Key(key), text += std::to_string(value); }
  void Member(std::string_view key, bool value) { Key(key), text += value ? "true" : "false"; }
  // Chosen over the vector template below for string lists, as a non-template wins an equal match;
  // an empty list still writes [].
  void Member(std::string_view key, const std::vector<std::string>& values) {
    Key(key);
    text += '[';
    for (size_t i = 0; i < values.size(); ++i) {
      if (i > 0) text += ',';
      String(values[i]);
    }
    text += ']';
  }
  // std::map iterates by key, so entries come out sorted by name whatever the input order, as the
  // second decoder's Write does.
  void Member(std::string_view key, const std::map<std::string, int64_t>& values) {
    Key(key);
    text += '{';
    bool first = true;
    for (const auto& [name, value] : values) {
      if (!first) text += ',';
      first = false;
      String(name);
      text += ':' + std::to_string(value);
    }
    text += '}';
  }
  // An empty optional writes neither key nor value; a present one goes to the overload for its
  // contained type, nested records included.
  template <typename T>
  void Member(std::string_view key, const std::optional<T>& value) {
    if (value) Member(key, *value);
  }
  // Only record lists reach here. Each element's Record leaves the flag as its inner object had
  // it, so it is forced back to false: the enclosing object already has this member and needs a
  // comma before its next key.
  template <typename T>
  void Member(std::string_view key, const std::vector<T>& values) {
    Key(key);
    text += '[';
    for (size_t i = 0; i < values.size(); ++i) {
      if (i > 0) text += ',';
      Record(values[i]);
      first_ = false;
    }
    text += ']';
  }
  // The records are the only aggregates among the member types.
  template <typename T>
  requires std::is_aggregate_v<T>
  void Member(std::string_view key, const T& record) {
    Key(key);
    Record(record);
    // Same reason as in the list overload: whatever Record left, a comma is due before the outer
    // object's next key.
    first_ = false;
  }

  // The keys and their order must match kAccount in records_model.h, since the fuzz target
  // compares this text with the second decoder's byte for byte.
  void Record(const api::Account& r) {
    Open();
    Member("id", r.ID);
    Member("email", r.Email);
    Member("role", r.Role);
    Member("status", r.Status);
    Member("subscription_status", r.SubscriptionStatus);
    Member("service_enabled", r.ServiceEnabled);
    Member("plan_gb", r.PlanGB);
    Member("quota_bytes", r.QuotaBytes);
    Member("used_bytes", r.UsedBytes);
    Member("cycle_used_bytes", r.CycleUsedBytes);
    Member("cycle_quota_bytes", r.CycleQuotaBytes);
    Member("monthly_price_cents", r.MonthlyPriceCents);
    Member("billing_provider", r.BillingProvider);
    Member("billing_portal_url", r.BillingPortalURL);
    Member("billing_account_token", r.BillingAccountToken);
    Member("subscription_current_period_start", r.SubscriptionCurrentPeriodStart);
    Member("subscription_current_period_end", r.SubscriptionCurrentPeriodEnd);
    Member("service_block_reason", r.ServiceBlockReason);
    Close();
  }
  void Record(const api::ExitNode& r) {
    Open();
    Member("id", r.ID);
    Member("name", r.Name);
    Member("provider", r.Provider);
    Member("region", r.Region);
    Member("status", r.Status);
    Member("runtime", r.Runtime);
    Member("endpoint", r.Endpoint);
    Member("awg_enabled", r.AWGEnabled);
    Member("has_ipv6", r.HasIPv6);
    Close();
  }
  void Record(const api::DeviceProfile& r) {
    Open();
    Member("id", r.ID);
    Member("node_id", r.NodeID);
    Member("node_name", r.NodeName);
    Member("region", r.Region);
    Member("protocol", r.Protocol);
    Member("assigned_ip", r.AssignedIP);
    Member("assigned_ipv6", r.AssignedIPv6);
    Member("enabled", r.Enabled);
    Member("last_handshake_at", r.LastHandshakeAt);
    Member("rx_bytes", r.RxBytes);
    Member("tx_bytes", r.TxBytes);
    Close();
  }
  void Record(const api::CustomerDevice& r) {
    Open();
    Member("id", r.ID);
    Member("name", r.Name);
    Member("platform", r.Platform);
    Member("enabled", r.Enabled);
    Member("public_key", r.PublicKey);
    Member("last_selected_node_id", r.LastSelectedNodeID);
    Member("profiles", r.Profiles);
    Close();
  }
  void Record(const api::TunnelInterface& r) {
    Open();
    Member("addresses", r.Addresses);
    Member("dns", r.DNS);
    Member("mtu", r.MTU);
    Member("private_key", r.PrivateKey);
    Close();
  }
  void Record(const api::TunnelPeer& r) {
    Open();
    Member("public_key", r.PublicKey);
    Member("preshared_key", r.PresharedKey);
    Member("endpoint", r.Endpoint);
    Member("allowed_ips", r.AllowedIPs);
    Member("persistent_keepalive", r.PersistentKeepalive);
    Close();
  }
  void Record(const api::TunnelNode& r) {
    Open();
    Member("id", r.ID);
    Member("name", r.Name);
    Member("region", r.Region);
    Member("status", r.Status);
    Member("runtime", r.Runtime);
    Close();
  }
  void Record(const api::TunnelProfile& r) {
    Open();
    Member("id", r.ID);
    Member("protocol", r.Protocol);
    Member("interface", r.Interface);
    Member("peer", r.Peer);
    Member("amneziawg", r.AmneziaWG);
    Member("node", r.Node);
    Close();
  }
  void Record(const api::SessionResponse& r) {
    Open();
    Member("token", r.Token);
    // The account is an aggregate, so its key and object are always written, never left out.
    Member("account", r.Account);
    Close();
  }
  void Record(const api::AccountResponse& r) {
    Open();
    Member("account", r.Account);
    Close();
  }
  void Record(const api::NodeListResponse& r) {
    Open();
    Member("nodes", r.Nodes);
    Close();
  }
  void Record(const api::DeviceListResponse& r) {
    Open();
    Member("devices", r.Devices);
    Close();
  }
  void Record(const api::DeviceCreateResponse& r) {
    Open();
    Member("device", r.Device);
    Member("private_key", r.PrivateKey);
    Close();
  }
  void Record(const api::DeviceProfileResponse& r) {
    Open();
    Member("profile", r.Profile);
    Member("tunnel_profile", r.TunnelProfile);
    Member("config", r.Config);
    Member("created", r.Created);
    Close();
  }
  void Record(const api::APIErrorEnvelope& r) {
    Open();
    Member("error", r.ErrorCode);
    Member("status", r.Status);
    Member("subscription_status", r.SubscriptionStatus);
    Member("account", r.Account);
    Close();
  }

 private:
  bool first_ = true;
};

// A new Writer per call, so the flag starts true and the text holds just this record.
template <typename T>
std::string Dump(const T& record) {
  Writer writer;
  writer.Record(record);
  return writer.text;
}

}  // namespace fuzzdump
