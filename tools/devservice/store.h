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
  int64_t planGB = 0;
  int64_t quotaBytes = 0;
  int64_t usedBytes = 0;  // since the account was opened
  int64_t cycleUsedBytes = 0;
  int64_t monthlyPriceCents = 0;
};

struct Session {
  std::string token;
  Account account;
};

struct Profile {
  int64_t id = 0;
  int64_t deviceID = 0;
  int64_t nodeID = 0;
  std::string nodeName;
  std::string region;
  uint32_t address = 0;
};

struct Device {
  int64_t id = 0;
  int64_t accountID = 0;
  std::string name;
  std::string platform;
  std::string publicKey;
  std::optional<int64_t> lastSelectedNodeID;
  std::vector<Profile> profiles;
};

// What the server side of a node's tunnels looks like to devices.
struct NodeServer {
  std::string publicKey;
  std::map<std::string, int64_t> amneziawg;
};

// A device's profile for one node with everything its tunnel profile needs.
struct ProfileGrant {
  Profile profile;
  ExitNode node;
  NodeServer server;
  std::string devicePublicKey;
  bool created = false;
  // The device's choice of node before this request, to put back when a
  // new profile is discarded.
  std::optional<int64_t> previousSelectedNodeID;
};

struct NewDevice {
  std::string name;
  std::string platform;
  std::string publicKey;
};

class Store {
 public:
  Store(std::vector<ExitNode> nodes, IPv4Network tunnelNetwork);

  int64_t AddAccount(std::string email, std::string password);

  Reply<Session> SignIn(std::string_view email, std::string_view password);
  Reply<Account> Authenticate(std::string_view token) const;
  void SignOut(std::string_view token);

  // Never changes after construction.
  const std::vector<ExitNode>& nodes() const { return nodes_; }

  std::vector<Device> Devices(int64_t accountID) const;
  Reply<Device> CreateDevice(int64_t accountID, const NewDevice& device);
  // The device's profile for the node, made (with an address from the
  // pool) when there is none yet. Either way the node becomes the device's
  // last selected one.
  Reply<ProfileGrant> RequestProfile(int64_t accountID, int64_t deviceID, int64_t nodeID);
  // Undoes a RequestProfile that created a profile.
  void DiscardProfile(const ProfileGrant& grant);
  Reply<ProfileGrant> FindProfile(int64_t accountID, int64_t profileID);

  // Bounds on what one client can make the service hold.
  static constexpr size_t kMaxSessions = 1000;
  static constexpr size_t kMaxDevicesPerAccount = 50;
  static constexpr size_t kMaxProfilesPerDevice = 1000;

 private:
  struct Credentials {
    int64_t accountID;
    std::string password;
  };
  struct SessionEntry {
    int64_t accountID;
    uint64_t serial;
  };

  const Account* FindAccount(int64_t accountID) const;
  Device* OwnedDevice(int64_t accountID, int64_t deviceID);
  const NodeServer& ServerOf(int64_t nodeID);
  ProfileGrant Grant(const Device& device, const Profile& profile);

  const std::vector<ExitNode> nodes_;
  std::unordered_map<int64_t, size_t> nodeIndex_;

  mutable std::mutex mu_;
  std::vector<Account> accounts_;
  std::map<std::string, Credentials> credentials_;  // by lower-case e-mail
  std::map<std::string, SessionEntry, std::less<>> sessions_;
  std::map<uint64_t, std::string> sessionsByAge_;
  uint64_t nextSessionSerial_ = 0;
  std::map<int64_t, Device> devices_;
  std::set<std::string, std::less<>> publicKeys_;
  std::map<int64_t, int64_t> profileDevices_;
  std::map<int64_t, NodeServer> nodeServers_;
  AddressPool pool_;
  int64_t nextDeviceID_ = 1;
  int64_t nextProfileID_ = 1;
};

}  // namespace devservice
