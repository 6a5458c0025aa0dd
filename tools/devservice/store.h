// The service's whole state, in memory: accounts, sessions, devices and
// their per-node profiles, and the server side of each exit node. Every
// operation is safe to call from the HTTP server's worker threads.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "addresses.h"
#include "nodes.h"

namespace devservice {

// A refusal as the API reports it: HTTP status and the "error" text.
struct ApiError {
  int status = 500;
  std::string message;
};
template <typename T>
using Reply = std::expected<T, ApiError>;

struct Account {
  int64_t id = 0;
  std::string email;
  int64_t plan_gb = 0;
  int64_t quota_bytes = 0;
  int64_t used_bytes = 0;  // since the account was opened
  int64_t cycle_used_bytes = 0;
  int64_t monthly_price_cents = 0;
};

struct Session {
  std::string token;
  Account account;
};

struct Profile {
  int64_t id = 0;
  int64_t device_id = 0;
  int64_t node_id = 0;
  std::string node_name;
  std::string region;
  uint32_t address = 0;
};

struct Device {
  int64_t id = 0;
  int64_t account_id = 0;
  std::string name;
  std::string platform;
  std::string public_key;
  std::optional<int64_t> last_selected_node_id;
  std::vector<Profile> profiles;
};

// What the server side of a node's tunnels looks like to devices.
struct NodeServer {
  std::string public_key;
  std::map<std::string, int64_t> amneziawg;
};

// A device's profile for one node with everything its tunnel profile needs.
struct ProfileGrant {
  Profile profile;
  ExitNode node;
  NodeServer server;
  std::string device_public_key;
  bool created = false;
  // The device's choice of node before this request, to put back when a
  // new profile is discarded.
  std::optional<int64_t> previous_selected_node_id;
};

struct NewDevice {
  std::string name;
  std::string platform;
  std::string public_key;
};

class Store {
 public:
  Store(std::vector<ExitNode> nodes, IPv4Network tunnel_network);

  int64_t AddAccount(std::string email, std::string password);

  Reply<Session> SignIn(std::string_view email, std::string_view password);
  Reply<Account> Authenticate(std::string_view token) const;
  void SignOut(std::string_view token);

  // Never changes after construction.
  const std::vector<ExitNode>& nodes() const { return nodes_; }

  std::vector<Device> Devices(int64_t account_id) const;
  Reply<Device> CreateDevice(int64_t account_id, const NewDevice& device);
  // The device's profile for the node, made (with an address from the
  // pool) when there is none yet. Either way the node becomes the device's
  // last selected one.
  Reply<ProfileGrant> RequestProfile(int64_t account_id, int64_t device_id, int64_t node_id);
  // Undoes a RequestProfile that created a profile.
  void DiscardProfile(const ProfileGrant& grant);
  Reply<ProfileGrant> FindProfile(int64_t account_id, int64_t profile_id);

  // Bounds on what one client can make the service hold.
  static constexpr size_t kMaxSessions = 1000;
  static constexpr size_t kMaxDevicesPerAccount = 50;
  static constexpr size_t kMaxProfilesPerDevice = 1000;

 private:
  struct Credentials {
    int64_t account_id;
    std::string password;
  };
  struct SessionEntry {
    int64_t account_id;
    uint64_t serial;
  };

  const Account* FindAccount(int64_t account_id) const;
  Device* OwnedDevice(int64_t account_id, int64_t device_id);
  const NodeServer& ServerOf(int64_t node_id);
  ProfileGrant Grant(const Device& device, const Profile& profile);

  const std::vector<ExitNode> nodes_;
  std::unordered_map<int64_t, size_t> node_index_;

  mutable std::mutex mu_;
  std::vector<Account> accounts_;
  std::map<std::string, Credentials> credentials_;  // by lower-case e-mail
  std::map<std::string, SessionEntry, std::less<>> sessions_;
  std::map<uint64_t, std::string> sessions_by_age_;
  uint64_t next_session_serial_ = 0;
  std::map<int64_t, Device> devices_;
  std::set<std::string, std::less<>> public_keys_;
  std::map<int64_t, int64_t> profile_devices_;
  std::map<int64_t, NodeServer> node_servers_;
  AddressPool pool_;
  int64_t next_device_id_ = 1;
  int64_t next_profile_id_ = 1;
};

}  // namespace devservice
