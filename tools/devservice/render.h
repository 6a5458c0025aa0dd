// The JSON records of the customer API as this service writes them.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "store.h"

namespace devservice {

// How tunnel profiles are filled in beyond what the store knows.
struct TunnelSettings {
  std::string peerPublicKey;  // empty: the node's own key
  std::vector<std::string> allowedIPs;
  std::vector<std::string> dns;
  int64_t mtu = 0;
  int64_t keepalive = 0;
  bool amneziawgParams = true;
};

// The billing cycle is the calendar month (UTC) that holds `now`.
nlohmann::json AccountJson(const Account& account, std::chrono::system_clock::time_point now);
nlohmann::json NodeJson(const ExitNode& node);
nlohmann::json ProfileJson(const Profile& profile);
nlohmann::json DeviceJson(const Device& device);
nlohmann::json TunnelProfileJson(const ProfileGrant& grant, const TunnelSettings& settings);

// "a.b.c.d/32", the address a profile's interface carries.
std::string InterfaceAddress(const Profile& profile);

// Compact text. Texts that came from a request are valid UTF-8 (the
// parser insists), but a bad byte must never make a reply fail.
std::string Dump(const nlohmann::json& value);
std::string ErrorBody(std::string_view message);

}  // namespace devservice
