/*
 * Checks the key tables of records_json.h by decoding literal JSON bodies through jsonutil::Decode
 * and comparing members. One test fills every key of every record, so a misspelt or swapped key
 * shows as a wrong value. Others pin down absent, null, empty and zero values, unknown and
 * duplicate keys, the letter case of keys, lists and maps. The last test lists bodies that must be
 * refused, from broken syntax to wrong value types and out-of-range integers, and checks exact
 * messages, which name the failing member by its path of table keys.
 */
#include "api/records_json.h"

#include <gtest/gtest.h>

#include <functional>

namespace api {
namespace {

// Every key of every record once, so that a misspelt key in a table shows.
TEST(RecordsJson, DecodesEveryMemberOfEveryRecord) {
  // Every Account key carries a distinct value, so two members sharing a key, or a key tied to the
  // wrong member, fails one of the checks below.
  auto session = jsonutil::Decode<SessionResponse>(R"({"token": "tok", "account": {
      "id": 3, "email": "a@example.com", "role": "customer", "status": "active",
      "subscription_status": "trialing", "service_enabled": true, "plan_gb": 50,
      "quota_bytes": 1000, "used_bytes": 200, "cycle_used_bytes": 20, "cycle_quota_bytes": 500,
      "monthly_price_cents": 999, "billing_provider": "acme", "billing_portal_url": "https://b",
      "billing_account_token": "bat", "subscription_current_period_start": "s",
      "subscription_current_period_end": "e", "service_block_reason": "r"}})");
  // Stops this test on a decode failure and prints jsonutil's message, since every check below
  // would read an empty result.
  ASSERT_TRUE(session) << session.error().message();
  EXPECT_EQ(session->Token, "tok");
  const Account& a = session->Account;
  EXPECT_EQ(a.ID, 3);
  EXPECT_EQ(a.Email, "a@example.com");
  EXPECT_EQ(a.Role, "customer");
  EXPECT_EQ(a.Status, "active");
  EXPECT_EQ(a.SubscriptionStatus, "trialing");
  EXPECT_TRUE(a.ServiceEnabled);
  EXPECT_EQ(a.PlanGB, 50);
  EXPECT_EQ(a.QuotaBytes, 1000);
  EXPECT_EQ(a.UsedBytes, 200);
  // Comparing an optional with a plain number passes only when a value is present and equal.
  EXPECT_EQ(a.CycleUsedBytes, 20);
  EXPECT_EQ(a.CycleQuotaBytes, 500);
  EXPECT_EQ(a.MonthlyPriceCents, 999);
  EXPECT_EQ(a.BillingProvider, "acme");
  EXPECT_EQ(a.BillingPortalURL, "https://b");
  EXPECT_EQ(a.BillingAccountToken, "bat");
  EXPECT_EQ(a.SubscriptionCurrentPeriodStart, "s");
  EXPECT_EQ(a.SubscriptionCurrentPeriodEnd, "e");
  EXPECT_EQ(a.ServiceBlockReason, "r");

  auto nodes = jsonutil::Decode<NodeListResponse>(R"({"nodes": [{"id": 7, "name": "Frankfurt 1",
      "provider": "hz", "region": "eu-central", "status": "online", "runtime": "awg",
      "endpoint": "198.51.100.7:51820", "awg_enabled": true, "has_ipv6": true}]})");
  ASSERT_TRUE(nodes) << nodes.error().message();
  ASSERT_EQ(nodes->Nodes.size(), 1u);
  const ExitNode& n = nodes->Nodes[0];
  EXPECT_EQ(n.ID, 7);
  EXPECT_EQ(n.Name, "Frankfurt 1");
  EXPECT_EQ(n.Provider, "hz");
  EXPECT_EQ(n.Region, "eu-central");
  EXPECT_EQ(n.Status, "online");
  EXPECT_EQ(n.Runtime, "awg");
  EXPECT_EQ(n.Endpoint, "198.51.100.7:51820");
  EXPECT_TRUE(n.AWGEnabled);
  EXPECT_TRUE(n.HasIPv6);

  auto devices = jsonutil::Decode<DeviceListResponse>(R"({"devices": [{"id": 12, "name": "laptop",
      "platform": "linux", "enabled": true, "public_key": "pk", "last_selected_node_id": 7,
      "profiles": [{"id": 30, "node_id": 7, "node_name": "Frankfurt 1", "region": "eu",
        "protocol": "amneziawg", "assigned_ip": "10.0.0.2", "assigned_ipv6": "fd00::2",
        "enabled": true, "last_handshake_at": "t", "rx_bytes": 5, "tx_bytes": 6}]}]})");
  ASSERT_TRUE(devices) << devices.error().message();
  ASSERT_EQ(devices->Devices.size(), 1u);
  const CustomerDevice& d = devices->Devices[0];
  EXPECT_EQ(d.ID, 12);
  EXPECT_EQ(d.Name, "laptop");
  EXPECT_EQ(d.Platform, "linux");
  EXPECT_TRUE(d.Enabled);
  EXPECT_EQ(d.PublicKey, "pk");
  EXPECT_EQ(d.LastSelectedNodeID, 7);
  ASSERT_EQ(d.Profiles.size(), 1u);
  const DeviceProfile& p = d.Profiles[0];
  EXPECT_EQ(p.ID, 30);
  EXPECT_EQ(p.NodeID, 7);
  EXPECT_EQ(p.NodeName, "Frankfurt 1");
  EXPECT_EQ(p.Region, "eu");
  EXPECT_EQ(p.Protocol, "amneziawg");
  EXPECT_EQ(p.AssignedIP, "10.0.0.2");
  EXPECT_EQ(p.AssignedIPv6, "fd00::2");
  EXPECT_TRUE(p.Enabled);
  EXPECT_EQ(p.LastHandshakeAt, "t");
  EXPECT_EQ(p.RxBytes, 5);
  EXPECT_EQ(p.TxBytes, 6);

  // Only the device id is given; the other CustomerDevice members take their defaults without
  // failing the decode.
  auto created = jsonutil::Decode<DeviceCreateResponse>(R"({"device": {"id": 12}, "private_key": "k"})");
  ASSERT_TRUE(created) << created.error().message();
  EXPECT_EQ(created->Device.ID, 12);
  EXPECT_EQ(created->PrivateKey, "k");

  // The keys come in a different order from the table, so the order of keys in the body does not
  // matter.
  auto profile = jsonutil::Decode<DeviceProfileResponse>(R"({"profile": {"id": 30, "node_id": 7},
      "config": "[Interface]", "created": false, "tunnel_profile": {"id": 31, "protocol": "amneziawg",
        "interface": {"addresses": ["10.0.0.2/32", "fd00::2/128"], "dns": ["1.1.1.1"], "mtu": 1280,
                      "private_key": "server-side"},
        "peer": {"public_key": "peer", "preshared_key": "psk", "endpoint": "198.51.100.7:51820",
                 "allowed_ips": ["0.0.0.0/0", "::/0"], "persistent_keepalive": 25},
        "amneziawg": {"Jc": 4, "S1": 15},
        "node": {"id": 7, "name": "Frankfurt 1", "region": "eu", "status": "online", "runtime": "awg"}}})");
  ASSERT_TRUE(profile) << profile.error().message();
  EXPECT_EQ(profile->Profile.ID, 30);
  EXPECT_EQ(profile->Profile.NodeID, 7);
  EXPECT_EQ(profile->Config, "[Interface]");
  EXPECT_EQ(profile->Created, false);
  ASSERT_TRUE(profile->TunnelProfile);
  const TunnelProfile& t = *profile->TunnelProfile;
  EXPECT_EQ(t.ID, 31);
  EXPECT_EQ(t.Protocol, "amneziawg");
  EXPECT_EQ(t.Interface.Addresses, (std::vector<std::string>{"10.0.0.2/32", "fd00::2/128"}));
  EXPECT_EQ(t.Interface.DNS, std::vector<std::string>{"1.1.1.1"});
  EXPECT_EQ(t.Interface.MTU, 1280);
  EXPECT_EQ(t.Interface.PrivateKey, "server-side");
  EXPECT_EQ(t.Peer.PublicKey, "peer");
  EXPECT_EQ(t.Peer.PresharedKey, "psk");
  EXPECT_EQ(t.Peer.Endpoint, "198.51.100.7:51820");
  EXPECT_EQ(t.Peer.AllowedIPs, (std::vector<std::string>{"0.0.0.0/0", "::/0"}));
  EXPECT_EQ(t.Peer.PersistentKeepalive, 25);
  // It holds "Jc" before "S1" because 'J' sorts before 'S' by byte value.
  EXPECT_EQ(t.AmneziaWG, (std::map<std::string, int64_t>{{"Jc", 4}, {"S1", 15}}));
  EXPECT_EQ(t.Node.ID, 7);
  EXPECT_EQ(t.Node.Name, "Frankfurt 1");
  EXPECT_EQ(t.Node.Region, "eu");
  EXPECT_EQ(t.Node.Status, "online");
  EXPECT_EQ(t.Node.Runtime, "awg");

  auto envelope = jsonutil::Decode<APIErrorEnvelope>(
      R"({"error": "subscription_inactive", "status": "blocked", "subscription_status": "past_due",
          "account": {"id": 3}})");
  ASSERT_TRUE(envelope) << envelope.error().message();
  EXPECT_EQ(envelope->ErrorCode, "subscription_inactive");
  EXPECT_EQ(envelope->Status, "blocked");
  EXPECT_EQ(envelope->SubscriptionStatus, "past_due");
  ASSERT_TRUE(envelope->Account);
  EXPECT_EQ(envelope->Account->ID, 3);
}

TEST(RecordsJson, AccountEdgeCases) {
  struct Case {
    const char* body;
    std::function<void(const AccountResponse&)> check;
  };
  // Each case pairs a body with its check: a sent 0 kept apart from absent or null, an empty
  // string kept, an unknown key with nested values skipped, keys in other letter case, INT64_MIN
  // in range, the last of two duplicate keys winning, spaces kept inside strings, and null in
  // place of the account or of the whole body leaving defaults.
  const Case cases[] = {
      {R"({"account": {"cycle_used_bytes": 0, "used_bytes": 9}})",
       [](const AccountResponse& r) { EXPECT_EQ(r.Account.CycleUsedBytes, std::optional<int64_t>(0)); }},
      {R"({"account": {"used_bytes": 9}})", [](const AccountResponse& r) { EXPECT_FALSE(r.Account.CycleUsedBytes); }},
      {R"({"account": {"cycle_used_bytes": null}})",
       [](const AccountResponse& r) { EXPECT_FALSE(r.Account.CycleUsedBytes); }},
      {R"({"account": {"billing_account_token": ""}})",
       [](const AccountResponse& r) { EXPECT_EQ(r.Account.BillingAccountToken, std::optional<std::string>("")); }},
      {R"({"account": {"id": 4, "favourite_colour": {"deep": [1, "x"]}, "email": "e"}})",
       [](const AccountResponse& r) {
         // The unknown key before "email" holds an object with an array; it is skipped whole and
         // the keys on both sides still decode.
         EXPECT_EQ(r.Account.ID, 4);
         EXPECT_EQ(r.Account.Email, "e");
       }},
      {R"({"Account": {"Email": "upper@example.com", "ID": 5}})",
       [](const AccountResponse& r) {
         // The keys "Account", "Email" and "ID" match the table's lower-case keys.
         EXPECT_EQ(r.Account.Email, "upper@example.com");
         EXPECT_EQ(r.Account.ID, 5);
       }},
      {R"({"account": {"id": 12}})", [](const AccountResponse& r) { EXPECT_EQ(r.Account.ID, 12); }},
      {R"({"account": {"id": -9223372036854775808}})",
       [](const AccountResponse& r) { EXPECT_EQ(r.Account.ID, INT64_MIN); }},
      {R"({"account": {"email": "first", "email": "second"}})",
       [](const AccountResponse& r) { EXPECT_EQ(r.Account.Email, "second"); }},
      {R"({"account": {"email": "  padded  "}})",
       [](const AccountResponse& r) { EXPECT_EQ(r.Account.Email, "  padded  "); }},
      {R"({"account": null})", [](const AccountResponse& r) { EXPECT_EQ(r.Account.ID, 0); }},
      {"null", [](const AccountResponse& r) { EXPECT_TRUE(r.Account.Email.empty()); }},
  };
  // SCOPED_TRACE adds the body to any failure message; ASSERT_TRUE returns from the whole test, so
  // one failing case hides the cases after it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto decoded = jsonutil::Decode<AccountResponse>(c.body);
    ASSERT_TRUE(decoded) << decoded.error().message();
    c.check(*decoded);
  }
}

TEST(RecordsJson, ListsAndMappings) {
  // A null list, a missing key and an empty array all leave Nodes empty.
  for (const char* body : {R"({"nodes": null})", "{}", R"({"nodes": []})"}) {
    auto decoded = jsonutil::Decode<NodeListResponse>(body);
    ASSERT_TRUE(decoded) << body;
    EXPECT_TRUE(decoded->Nodes.empty()) << body;
  }

  // Field keys match in any letter case, but map keys are data: "Jc" and "jc" stay two entries.
  auto distinct = jsonutil::Decode<DeviceProfileResponse>(R"({"tunnel_profile": {"amneziawg": {"Jc": 4, "jc": 5}}})");
  ASSERT_TRUE(distinct) << distinct.error().message();
  ASSERT_TRUE(distinct->TunnelProfile);
  EXPECT_EQ(distinct->TunnelProfile->AmneziaWG, (std::map<std::string, int64_t>{{"Jc", 4}, {"jc", 5}}));

  // A present tunnel_profile whose amneziawg is null or absent gives an empty map, not a failure.
  for (const char* body : {R"({"tunnel_profile": {"amneziawg": null}})", R"({"tunnel_profile": {}})"}) {
    auto decoded = jsonutil::Decode<DeviceProfileResponse>(body);
    ASSERT_TRUE(decoded) << body;
    ASSERT_TRUE(decoded->TunnelProfile) << body;
    EXPECT_TRUE(decoded->TunnelProfile->AmneziaWG.empty()) << body;
  }
  // Null and missing both leave the optional TunnelProfile empty, while the profile beside it
  // still decodes.
  for (const char* body : {R"({"profile": {"id": 3}, "tunnel_profile": null})", R"({"profile": {"id": 3}})"}) {
    auto decoded = jsonutil::Decode<DeviceProfileResponse>(body);
    ASSERT_TRUE(decoded) << body;
    EXPECT_FALSE(decoded->TunnelProfile) << body;
  }
}

TEST(RecordsJson, RefusesMistypedOrMalformedBodies) {
  // Each body is refused: empty or blank text, trailing or missing characters, a top level that is
  // not an object, an integer written as 12.0 or 1e2 or as a string or boolean,
  // 9223372036854775808 (one past INT64_MAX, while INT64_MIN passes above), and string, boolean
  // and record members given the wrong JSON type.
  const char* const bodies[] = {
      "",
      "   ",
      R"({"account": {"id": 1}} x)",
      R"({"account": {"id": 1})",
      "[]",
      R"("account")",
      "12",
      "true",
      R"({"account": {"id": 12.0}})",
      R"({"account": {"id": "12"}})",
      R"({"account": {"id": 1e2}})",
      R"({"account": {"id": true}})",
      R"({"account": {"id": 9223372036854775808}})",
      R"({"account": {"email": 5}})",
      R"({"account": {"service_enabled": "true"}})",
      R"({"account": {"cycle_used_bytes": 1.5}})",
      R"({"account": []})",
      R"({"account": "x"})",
  };
  for (const char* body : bodies) {
    EXPECT_FALSE(jsonutil::Decode<AccountResponse>(body)) << body;
  }
  // Map values must be integers, lists must be arrays, list elements must match their type, and an
  // optional record refuses a number.
  const char* const profileBodies[] = {
      R"({"tunnel_profile": {"amneziawg": [1]}})",
      R"({"tunnel_profile": {"amneziawg": {"Jc": "4"}}})",
      R"({"tunnel_profile": {"amneziawg": {"Jc": 4.5}}})",
      R"({"tunnel_profile": {"interface": {"dns": "1.1.1.1"}}})",
      R"({"tunnel_profile": {"peer": {"allowed_ips": [1]}}})",
      R"({"tunnel_profile": 3})",
  };
  for (const char* body : profileBodies) {
    EXPECT_FALSE(jsonutil::Decode<DeviceProfileResponse>(body)) << body;
  }
  // A mistyped member deep inside a list fails the whole answer, and the
  // message names it by the path of field keys (list places left out).
  struct Named {
    std::string message;
    std::string want;
  };
  // Yields "decoded" when decoding unexpectedly succeeds, so EXPECT_EQ prints that instead of
  // calling error() on a value.
  auto message = [](const auto& result) { return result ? std::string("decoded") : result.error().message(); };
  // The first message names the string "1" in the second inner profile, not the later duplicate
  // "devices": 3, and spells its path by table keys ("profiles", not "PROFILES") without list
  // places. A map key appears as the body wrote it ("s1"). A syntax error has no path: offset 33
  // is the zero-based byte index of the '}' after "[", inside the unknown key "x", which is
  // skipped but still parsed.
  const Named named[] = {
      {message(jsonutil::Decode<DeviceListResponse>(
           R"({"devices": [{"id": 1}, {"PROFILES": [{}, {"rx_bytes": "1"}]}], "devices": 3})")),
       R"(json: cannot decode string into "devices.profiles.rx_bytes" of type integer)"},
      {message(jsonutil::Decode<DeviceProfileResponse>(R"({"tunnel_profile": {"amneziawg": {"Jc": 4, "s1": [1]}}})")),
       R"(json: cannot decode array into "tunnel_profile.amneziawg.s1" of type integer)"},
      {message(jsonutil::Decode<DeviceProfileResponse>(R"({"Tunnel_Profile": {"interface": {"dns": ["a", {}]}}})")),
       R"(json: cannot decode object into "tunnel_profile.interface.dns" of type string)"},
      {message(jsonutil::Decode<APIErrorEnvelope>(R"({"error": "x", "account": {"id": "7"}})")),
       R"(json: cannot decode string into "account.id" of type integer)"},
      {message(jsonutil::Decode<NodeListResponse>(R"({"nodes": [{"id": 1, "x": {"y": [}}]})")),
       "invalid character '}' at offset 33"},
  };
  // Structured bindings name each pair's message and expected text.
  for (const auto& [got, want] : named) EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace api
