/*
 * Builds the JSON records the service returns from store records and tunnel settings. The account,
 * node, profile and device records mostly copy fields and fill the rest with fixed values.
 * DeviceJson embeds ProfileJson for each profile, and TunnelProfileJson combines a profile grant
 * with the command-line tunnel settings. Dump turns any record into compact text, and ErrorBody
 * wraps a message as an object with one "error" member.
 */
#include "render.h"

#include <ctime>

#include "addresses.h"

namespace devservice {

namespace {

// The format always gives 20 characters, well within the buffer. It reads only the year, month,
// day and time fields, so other tm fields that are out of date have no effect.
std::string Timestamp(std::tm utc) {
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

}  // namespace

nlohmann::json AccountJson(const Account& account, std::chrono::system_clock::time_point now) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm start{};
  gmtime_r(&seconds, &start);
  // The period starts at midnight UTC on the first day of the month that holds now.
  start.tm_mday = 1;
  start.tm_hour = start.tm_min = start.tm_sec = 0;
  std::tm end = start;
  // tm_mon counts from 0 to 11, so advancing from December (11) wraps to January (0) and adds one
  // to tm_year. The end is midnight on the first day of the next month.
  if (++end.tm_mon == 12) {
    end.tm_mon = 0;
    ++end.tm_year;
  }
  return {
      {"id", account.id},
      {"email", account.email},
      {"role", "customer"},
      {"status", "active"},
      {"subscription_status", "active"},
      {"service_enabled", true},
      {"plan_gb", account.planGB},
      {"quota_bytes", account.quotaBytes},
      {"used_bytes", account.usedBytes},
      {"cycle_used_bytes", account.cycleUsedBytes},
      {"cycle_quota_bytes", account.quotaBytes},
      {"monthly_price_cents", account.monthlyPriceCents},
      {"billing_provider", "demo"},
      {"billing_portal_url", "https://billing.quorvel.test/portal"},
      {"billing_account_token", nullptr},
      {"subscription_current_period_start", Timestamp(start)},
      {"subscription_current_period_end", Timestamp(end)},
      {"service_block_reason", nullptr},
  };
}

nlohmann::json NodeJson(const ExitNode& node) {
  return {
      {"id", node.id},
      {"name", node.name},
      {"provider", node.provider},
      {"region", node.region},
      {"status", node.status},
      {"runtime", node.runtime},
      {"endpoint", node.endpoint},
      {"awg_enabled", node.awgEnabled},
      {"has_ipv6", node.hasIPv6},
  };
}

nlohmann::json ProfileJson(const Profile& profile) {
  // Only the stored identity and address come from the profile. The protocol, the empty IPv6
  // address, the enabled flag, the null handshake and the zero counters are fixed values.
  return {
      {"id", profile.id},
      {"node_id", profile.nodeID},
      {"node_name", profile.nodeName},
      {"region", profile.region},
      {"protocol", "amneziawg"},
      {"assigned_ip", FormatIPv4(profile.address)},
      {"assigned_ipv6", ""},
      {"enabled", true},
      {"last_handshake_at", nullptr},
      {"rx_bytes", 0},
      {"tx_bytes", 0},
  };
}

nlohmann::json DeviceJson(const Device& device) {
  nlohmann::json profiles = nlohmann::json::array();
  for (const Profile& profile : device.profiles) profiles.push_back(ProfileJson(profile));
  nlohmann::json lastSelected = nullptr;
  // When no node was last selected, the member is written as JSON null rather than left out.
  if (device.lastSelectedNodeID) lastSelected = *device.lastSelectedNodeID;
  return {
      {"id", device.id},
      {"name", device.name},
      {"platform", device.platform},
      {"enabled", true},
      {"public_key", device.publicKey},
      {"last_selected_node_id", lastSelected},
      {"profiles", profiles},
  };
}

std::string InterfaceAddress(const Profile& profile) { return FormatIPv4(profile.address) + "/32"; }

nlohmann::json TunnelProfileJson(const ProfileGrant& grant, const TunnelSettings& settings) {
  nlohmann::json amneziawg = nlohmann::json::object();
  // With the parameters turned off, the "amneziawg" member is still sent, as an empty object.
  if (settings.amneziawgParams) {
    for (const auto& [name, value] : grant.server.amneziawg) amneziawg[name] = value;
  }
  // A --peer-public-key value replaces the node's own key in every tunnel profile.
  const std::string& peerKey = settings.peerPublicKey.empty() ? grant.server.publicKey : settings.peerPublicKey;
  return {
      {"id", grant.profile.id},
      {"protocol", "amneziawg"},
      {"interface",
       {
           {"addresses", nlohmann::json::array({InterfaceAddress(grant.profile)})},
           {"dns", settings.dns},
           {"mtu", settings.mtu},
       }},
      {"peer",
       {
           {"public_key", peerKey},
           {"preshared_key", ""},
           {"endpoint", grant.node.endpoint},
           {"allowed_ips", settings.allowedIPs},
           {"persistent_keepalive", settings.keepalive},
       }},
      {"amneziawg", amneziawg},
      {"node",
       {
           {"id", grant.node.id},
           {"name", grant.node.name},
           {"region", grant.node.region},
           {"status", grant.node.status},
           {"runtime", grant.node.runtime},
       }},
  };
}

std::string Dump(const nlohmann::json& value) {
  // An indent of -1 gives compact text. The replace handler writes bytes that are not valid UTF-8
  // as U+FFFD instead of throwing, so a reply is always produced.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string ErrorBody(std::string_view message) { return Dump({{"error", message}}); }

}  // namespace devservice
