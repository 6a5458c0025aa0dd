// JSON keys of the service records and envelopes, one table per type.
// jsonutil applies the matching rules; these tables only name the members.
#pragma once

#include "api/models.h"
#include "jsonutil/decode.h"

// Each specialization pairs JSON keys with member pointers of one record; a key in the body that
// is not listed is skipped, and a listed key missing from the body leaves the member's default.
template <>
struct jsonutil::Fields<api::Account> {
  // Returns a reference to a function-local static, built on the first call and shared by every
  // later decode of the type; the reference stays valid for the rest of the program.
  static const FieldTable<api::Account>& Table() {
    using R = api::Account;
    // Keys are matched regardless of their letter case, as the tests show with "Account", "Email"
    // and "ID".
    static const FieldTable<R> table = {
        Field("id", &R::ID),
        Field("email", &R::Email),
        Field("role", &R::Role),
        Field("status", &R::Status),
        Field("subscription_status", &R::SubscriptionStatus),
        Field("service_enabled", &R::ServiceEnabled),
        Field("plan_gb", &R::PlanGB),
        Field("quota_bytes", &R::QuotaBytes),
        Field("used_bytes", &R::UsedBytes),
        Field("cycle_used_bytes", &R::CycleUsedBytes),
        Field("cycle_quota_bytes", &R::CycleQuotaBytes),
        Field("monthly_price_cents", &R::MonthlyPriceCents),
        Field("billing_provider", &R::BillingProvider),
        Field("billing_portal_url", &R::BillingPortalURL),
        Field("billing_account_token", &R::BillingAccountToken),
        Field("subscription_current_period_start", &R::SubscriptionCurrentPeriodStart),
        Field("subscription_current_period_end", &R::SubscriptionCurrentPeriodEnd),
        Field("service_block_reason", &R::ServiceBlockReason),
    };
    return table;
  }
};

// The keys read for each element of the "nodes" list of NodeListResponse.
template <>
struct jsonutil::Fields<api::ExitNode> {
  static const FieldTable<api::ExitNode>& Table() {
    using R = api::ExitNode;
    static const FieldTable<R> table = {
        Field("id", &R::ID),
        Field("name", &R::Name),
        Field("provider", &R::Provider),
        Field("region", &R::Region),
        Field("status", &R::Status),
        Field("runtime", &R::Runtime),
        Field("endpoint", &R::Endpoint),
        Field("awg_enabled", &R::AWGEnabled),
        Field("has_ipv6", &R::HasIPv6),
    };
    return table;
  }
};

// Used both for the elements of CustomerDevice's "profiles" list and for the single "profile" of
// DeviceProfileResponse, so a key changed here changes both.
template <>
struct jsonutil::Fields<api::DeviceProfile> {
  static const FieldTable<api::DeviceProfile>& Table() {
    using R = api::DeviceProfile;
    static const FieldTable<R> table = {
        Field("id", &R::ID),
        Field("node_id", &R::NodeID),
        Field("node_name", &R::NodeName),
        Field("region", &R::Region),
        Field("protocol", &R::Protocol),
        Field("assigned_ip", &R::AssignedIP),
        Field("assigned_ipv6", &R::AssignedIPv6),
        Field("enabled", &R::Enabled),
        Field("last_handshake_at", &R::LastHandshakeAt),
        Field("rx_bytes", &R::RxBytes),
        Field("tx_bytes", &R::TxBytes),
    };
    return table;
  }
};

// The "profiles" entry decodes each element through the DeviceProfile table above; one wrongly
// typed element fails the whole answer, with a message naming the path "devices.profiles.rx_bytes"
// and no list index.
template <>
struct jsonutil::Fields<api::CustomerDevice> {
  static const FieldTable<api::CustomerDevice>& Table() {
    using R = api::CustomerDevice;
    static const FieldTable<R> table = {
        Field("id", &R::ID),
        Field("name", &R::Name),
        Field("platform", &R::Platform),
        Field("enabled", &R::Enabled),
        Field("public_key", &R::PublicKey),
        Field("last_selected_node_id", &R::LastSelectedNodeID),
        Field("profiles", &R::Profiles),
    };
    return table;
  }
};

template <>
struct jsonutil::Fields<api::TunnelInterface> {
  static const FieldTable<api::TunnelInterface>& Table() {
    using R = api::TunnelInterface;
    static const FieldTable<R> table = {
        Field("addresses", &R::Addresses),
        Field("dns", &R::DNS),
        Field("mtu", &R::MTU),
        Field("private_key", &R::PrivateKey),
    };
    return table;
  }
};

// The peer of a tunnel profile; "allowed_ips" must be an array of strings, and a number inside it
// fails the decode.
template <>
struct jsonutil::Fields<api::TunnelPeer> {
  static const FieldTable<api::TunnelPeer>& Table() {
    using R = api::TunnelPeer;
    static const FieldTable<R> table = {
        Field("public_key", &R::PublicKey),
        Field("preshared_key", &R::PresharedKey),
        Field("endpoint", &R::Endpoint),
        Field("allowed_ips", &R::AllowedIPs),
        Field("persistent_keepalive", &R::PersistentKeepalive),
    };
    return table;
  }
};

// A smaller node record than ExitNode, with no provider or endpoint keys; it is read inside
// "tunnel_profile".
template <>
struct jsonutil::Fields<api::TunnelNode> {
  static const FieldTable<api::TunnelNode>& Table() {
    using R = api::TunnelNode;
    static const FieldTable<R> table = {
        Field("id", &R::ID),         Field("name", &R::Name),       Field("region", &R::Region),
        Field("status", &R::Status), Field("runtime", &R::Runtime),
    };
    return table;
  }
};

// The "amneziawg" object becomes a map whose keys stay as the server wrote them, unlike field
// keys: "Jc" and "jc" give two entries, and each value must be an integer.
template <>
struct jsonutil::Fields<api::TunnelProfile> {
  static const FieldTable<api::TunnelProfile>& Table() {
    using R = api::TunnelProfile;
    static const FieldTable<R> table = {
        Field("id", &R::ID),     Field("protocol", &R::Protocol),   Field("interface", &R::Interface),
        Field("peer", &R::Peer), Field("amneziawg", &R::AmneziaWG), Field("node", &R::Node),
    };
    return table;
  }
};

// A session answer: the token beside a full Account decoded through the Account table.
template <>
struct jsonutil::Fields<api::SessionResponse> {
  static const FieldTable<api::SessionResponse>& Table() {
    using R = api::SessionResponse;
    static const FieldTable<R> table = {Field("token", &R::Token), Field("account", &R::Account)};
    return table;
  }
};

// Wraps one Account that is not optional, so "account": null or a missing key leaves it
// default-constructed rather than failing.
template <>
struct jsonutil::Fields<api::AccountResponse> {
  static const FieldTable<api::AccountResponse>& Table() {
    static const FieldTable<api::AccountResponse> table = {Field("account", &api::AccountResponse::Account)};
    return table;
  }
};

// An absent "nodes", null or [] all leave Nodes empty, so an empty list cannot be told from no
// list.
template <>
struct jsonutil::Fields<api::NodeListResponse> {
  static const FieldTable<api::NodeListResponse>& Table() {
    static const FieldTable<api::NodeListResponse> table = {Field("nodes", &api::NodeListResponse::Nodes)};
    return table;
  }
};

template <>
struct jsonutil::Fields<api::DeviceListResponse> {
  static const FieldTable<api::DeviceListResponse>& Table() {
    static const FieldTable<api::DeviceListResponse> table = {Field("devices", &api::DeviceListResponse::Devices)};
    return table;
  }
};

template <>
struct jsonutil::Fields<api::DeviceCreateResponse> {
  static const FieldTable<api::DeviceCreateResponse>& Table() {
    using R = api::DeviceCreateResponse;
    static const FieldTable<R> table = {Field("device", &R::Device), Field("private_key", &R::PrivateKey)};
    return table;
  }
};

// Profile is a plain record while "tunnel_profile", "config" and "created" are optional, so only
// those three can report absence; "created": false stays a present false.
template <>
struct jsonutil::Fields<api::DeviceProfileResponse> {
  static const FieldTable<api::DeviceProfileResponse>& Table() {
    using R = api::DeviceProfileResponse;
    static const FieldTable<R> table = {
        Field("profile", &R::Profile),
        Field("tunnel_profile", &R::TunnelProfile),
        Field("config", &R::Config),
        Field("created", &R::Created),
    };
    return table;
  }
};

// Decoded from the body of a failed request; "account" goes through the same Account table as
// successful answers, so it fails on the same type mismatches, as an "account.id" of "7" does in
// the test.
template <>
struct jsonutil::Fields<api::APIErrorEnvelope> {
  static const FieldTable<api::APIErrorEnvelope>& Table() {
    using R = api::APIErrorEnvelope;
    static const FieldTable<R> table = {
        Field("error", &R::ErrorCode),
        Field("status", &R::Status),
        Field("subscription_status", &R::SubscriptionStatus),
        Field("account", &R::Account),
    };
    return table;
  }
};
