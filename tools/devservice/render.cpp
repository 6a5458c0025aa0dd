#include "render.h"

#include <ctime>

#include "addresses.h"

namespace devservice {

namespace {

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
  start.tm_mday = 1;
  start.tm_hour = start.tm_min = start.tm_sec = 0;
  std::tm end = start;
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
      {"plan_gb", account.plan_gb},
      {"quota_bytes", account.quota_bytes},
      {"used_bytes", account.used_bytes},
      {"cycle_used_bytes", account.cycle_used_bytes},
      {"cycle_quota_bytes", account.quota_bytes},
      {"monthly_price_cents", account.monthly_price_cents},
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
      {"awg_enabled", node.awg_enabled},
      {"has_ipv6", node.has_ipv6},
  };
}

nlohmann::json ProfileJson(const Profile& profile) {
  return {
      {"id", profile.id},
      {"node_id", profile.node_id},
      {"node_name", profile.node_name},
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
  nlohmann::json last_selected = nullptr;
  if (device.last_selected_node_id) last_selected = *device.last_selected_node_id;
  return {
      {"id", device.id},
      {"name", device.name},
      {"platform", device.platform},
      {"enabled", true},
      {"public_key", device.public_key},
      {"last_selected_node_id", last_selected},
      {"profiles", profiles},
  };
}

std::string InterfaceAddress(const Profile& profile) { return FormatIPv4(profile.address) + "/32"; }

nlohmann::json TunnelProfileJson(const ProfileGrant& grant, const TunnelSettings& settings) {
  nlohmann::json amneziawg = nlohmann::json::object();
  if (settings.amneziawg_params) {
    for (const auto& [name, value] : grant.server.amneziawg) amneziawg[name] = value;
  }
  const std::string& peer_key = settings.peer_public_key.empty() ? grant.server.public_key : settings.peer_public_key;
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
           {"public_key", peer_key},
           {"preshared_key", ""},
           {"endpoint", grant.node.endpoint},
           {"allowed_ips", settings.allowed_ips},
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
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string ErrorBody(std::string_view message) { return Dump({{"error", message}}); }

}  // namespace devservice
