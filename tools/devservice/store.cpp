/*
 * Keeps all service state in memory behind one mutex: each public method locks mu_, and the
 * private helpers FindAccount, OwnedDevice, ServerOf and Grant expect it already held. Sign-in
 * checks credentials under a normalized e-mail key and issues a random token, evicting the oldest
 * session once kMaxSessions is reached. Each device holds one profile per exit node, each with a
 * tunnel address from the pool. RequestProfile reuses or makes a profile, and DiscardProfile
 * undoes a creation. Each node's server key and AmneziaWG parameters are generated on first use
 * and reused afterwards.
 */
#include "store.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstdlib>

#include "base/strings.h"

namespace devservice {

namespace {

// Usage figures of a customer some way into a 200 GB plan.
constexpr int64_t kPlanGB = 200;
constexpr int64_t kGiB = int64_t{1} << 30;

// ENCODED_LEN counts libsodium's trailing NUL, so the string is sized for it and then cut by one
// character.
std::string Base64(const unsigned char* data, size_t size, int variant) {
  std::string text(sodium_base64_ENCODED_LEN(size, variant), '\0');
  sodium_bin2base64(text.data(), text.size(), data, size, variant);
  text.resize(text.size() - 1);  // the terminating NUL
  return text;
}

std::string NewToken() {
  std::array<unsigned char, 32> bytes;
  randombytes_buf(bytes.data(), bytes.size());
  // 32 random bytes in URL-safe base64 without padding give a 43-character token.
  return Base64(bytes.data(), bytes.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING);
}

// Inclusive at both ends, because randombytes_uniform(n) yields 0..n-1; Uniform(3, 10) gives 3 to
// 10. Needs low <= high.
int64_t Uniform(uint32_t low, uint32_t high) { return static_cast<int64_t>(low + randombytes_uniform(high - low + 1)); }

// A fresh X25519 key pair of which only the public half is kept, since
// nothing in this service terminates tunnels, and obfuscation parameters
// inside the ranges AmneziaWG accepts: junk packets no larger than the
// smallest MTU, padding sizes that keep the init and response messages
// apart (S1 + 56 != S2), and four distinct header values that differ from
// the plain WireGuard message types 1 to 4.
NodeServer NewNodeServer() {
  NodeServer server;
  std::array<unsigned char, crypto_scalarmult_SCALARBYTES> secret;
  std::array<unsigned char, crypto_scalarmult_BYTES> publicKey;
  randombytes_buf(secret.data(), secret.size());
  crypto_scalarmult_base(publicKey.data(), secret.data());
  // Only the public half is derived and kept; the secret is wiped right after.
  sodium_memzero(secret.data(), secret.size());
  server.publicKey = Base64(publicKey.data(), publicKey.size(), sodium_base64_VARIANT_ORIGINAL);

  auto& p = server.amneziawg;
  p["Jc"] = Uniform(3, 10);
  p["Jmin"] = Uniform(40, 70);
  // Keeps Jmax above Jmin: Jmin of 40..70 plus 50..500 lands in 90..570.
  p["Jmax"] = p["Jmin"] + Uniform(50, 500);
  p["S1"] = Uniform(15, 150);
  // Redraws S2 while it equals S1 + 56; for example, S1 = 40 rejects S2 = 96.
  do {
    p["S2"] = Uniform(15, 150);
  } while (p["S1"] + 56 == p["S2"]);
  // The set drops repeats, so the loop ends with four distinct values of at least 5. Ascending
  // iteration makes H1 < H2 < H3 < H4.
  std::set<int64_t> headers;
  while (headers.size() < 4) headers.insert(Uniform(5, 0x7FFFFFFF));
  int index = 1;
  for (int64_t header : headers) p["H" + std::to_string(index++)] = header;
  return server;
}

bool SamePassword(std::string_view a, std::string_view b) {
  // Sizes are checked first because sodium_memcmp compares a fixed length. Its comparison time
  // does not depend on where the bytes differ.
  return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string EmailKey(std::string_view email) { return base::AsciiLower(base::TrimSpace(email)); }

}  // namespace

Store::Store(std::vector<ExitNode> nodes, IPv4Network tunnelNetwork) : nodes_(std::move(nodes)), pool_(tunnelNetwork) {
  // Must succeed before any randombytes or key call in the methods below.
  if (sodium_init() < 0) std::abort();  // no secure random source: nothing can work
  // If two nodes share an id, emplace keeps the first one's position.
  for (size_t i = 0; i < nodes_.size(); ++i) nodeIndex_.emplace(nodes_[i].id, i);
}

int64_t Store::AddAccount(std::string email, std::string password) {
  std::lock_guard lock(mu_);
  Account account;
  // Ids run 1, 2, 3 with no gaps because accounts are never removed. FindAccount relies on this to
  // index by id - 1.
  account.id = static_cast<int64_t>(accounts_.size()) + 1;
  account.email = email;
  account.planGB = kPlanGB;
  account.quotaBytes = kPlanGB * kGiB;
  // kGiB >> 10 is 1 MiB, so the cycle shows 37.5 GiB of a 200 GiB quota, and usedBytes totals
  // 449.5 GiB.
  account.cycleUsedBytes = 37 * kGiB + 512 * (kGiB >> 10);
  account.usedBytes = 412 * kGiB + account.cycleUsedBytes;
  account.monthlyPriceCents = 899;
  accounts_.push_back(account);
  // A second account with the same normalized e-mail replaces the first one's credentials.
  credentials_[EmailKey(email)] = Credentials{account.id, std::move(password)};
  return account.id;
}

const Account* Store::FindAccount(int64_t accountID) const {
  // Ids outside 1..size, including 0 and negatives, give nullptr.
  if (accountID < 1 || accountID > static_cast<int64_t>(accounts_.size())) return nullptr;
  return &accounts_[static_cast<size_t>(accountID - 1)];
}

Reply<Session> Store::SignIn(std::string_view email, std::string_view password) {
  std::lock_guard lock(mu_);
  auto found = credentials_.find(EmailKey(email));
  if (found == credentials_.end() || !SamePassword(found->second.password, password)) {
    return std::unexpected(ApiError{401, "invalid email or password"});
  }
  // sessionsByAge_ is ordered by serial, so begin() is the oldest session. Evicting until below
  // the cap leaves at most kMaxSessions after the insert.
  while (sessions_.size() >= kMaxSessions) {
    sessions_.erase(sessionsByAge_.begin()->second);
    sessionsByAge_.erase(sessionsByAge_.begin());
  }
  // Cannot be null, since credentials only name accounts that exist. The session carries a copy of
  // the account.
  Session session{NewToken(), *FindAccount(found->second.accountID)};
  const uint64_t serial = nextSessionSerial_++;
  sessions_.emplace(session.token, SessionEntry{session.account.id, serial});
  sessionsByAge_.emplace(serial, session.token);
  return session;
}

Reply<Account> Store::Authenticate(std::string_view token) const {
  std::lock_guard lock(mu_);
  auto found = sessions_.find(token);
  if (found == sessions_.end()) return std::unexpected(ApiError{401, "invalid or expired token"});
  return *FindAccount(found->second.accountID);
}

void Store::SignOut(std::string_view token) {
  std::lock_guard lock(mu_);
  auto found = sessions_.find(token);
  if (found == sessions_.end()) return;
  // Both maps lose the entry together, so SignIn's eviction never meets a serial whose token is
  // gone.
  sessionsByAge_.erase(found->second.serial);
  sessions_.erase(found);
}

std::vector<Device> Store::Devices(int64_t accountID) const {
  std::lock_guard lock(mu_);
  std::vector<Device> owned;
  // Scans every device; map order returns them by ascending id.
  for (const auto& [id, device] : devices_) {
    if (device.accountID == accountID) owned.push_back(device);
  }
  return owned;
}

Reply<Device> Store::CreateDevice(int64_t accountID, const NewDevice& request) {
  std::lock_guard lock(mu_);
  // Keys are unique across all accounts, and this check comes before the per-account limit.
  if (publicKeys_.contains(request.publicKey)) {
    return std::unexpected(ApiError{409, "public key is already registered"});
  }
  const auto owned = std::count_if(devices_.begin(), devices_.end(),
                                   [&](const auto& entry) { return entry.second.accountID == accountID; });
  if (static_cast<size_t>(owned) >= kMaxDevicesPerAccount) {
    return std::unexpected(ApiError{409, "device limit reached"});
  }
  Device device;
  device.id = nextDeviceID_++;
  device.accountID = accountID;
  device.name = request.name;
  device.platform = request.platform;
  device.publicKey = request.publicKey;
  publicKeys_.insert(device.publicKey);
  devices_.emplace(device.id, device);
  return device;
}

Device* Store::OwnedDevice(int64_t accountID, int64_t deviceID) {
  auto found = devices_.find(deviceID);
  // A device of another account counts as missing, so callers answer 404 either way.
  if (found == devices_.end() || found->second.accountID != accountID) return nullptr;
  return &found->second;
}

const NodeServer& Store::ServerOf(int64_t nodeID) {
  auto found = nodeServers_.find(nodeID);
  // Created on a node's first request and kept for the Store's lifetime, so every grant for a node
  // carries the same key and parameters.
  if (found == nodeServers_.end()) found = nodeServers_.emplace(nodeID, NewNodeServer()).first;
  return found->second;
}

ProfileGrant Store::Grant(const Device& device, const Profile& profile) {
  ProfileGrant grant;
  grant.profile = profile;
  // at() throws for an unknown id. RequestProfile validates the id first, and stored profiles only
  // hold validated ids.
  grant.node = nodes_[nodeIndex_.at(profile.nodeID)];
  grant.server = ServerOf(profile.nodeID);
  grant.devicePublicKey = device.publicKey;
  return grant;
}

Reply<ProfileGrant> Store::RequestProfile(int64_t accountID, int64_t deviceID, int64_t nodeID) {
  std::lock_guard lock(mu_);
  Device* device = OwnedDevice(accountID, deviceID);
  if (device == nullptr) return std::unexpected(ApiError{404, "device not found"});
  auto node = nodeIndex_.find(nodeID);
  if (node == nodeIndex_.end()) return std::unexpected(ApiError{404, "node not found"});

  // Read before either branch overwrites it, so DiscardProfile can restore it.
  const std::optional<int64_t> previous = device->lastSelectedNodeID;
  auto existing = std::find_if(device->profiles.begin(), device->profiles.end(),
                               [&](const Profile& p) { return p.nodeID == nodeID; });
  // Reuse takes no address and skips the limit; created stays false.
  if (existing != device->profiles.end()) {
    device->lastSelectedNodeID = nodeID;
    ProfileGrant grant = Grant(*device, *existing);
    grant.previousSelectedNodeID = previous;
    return grant;
  }
  if (device->profiles.size() >= kMaxProfilesPerDevice) {
    return std::unexpected(ApiError{409, "profile limit reached"});
  }
  // Taken only after the limit check, so a refusal never holds an address out of the pool.
  const std::optional<uint32_t> address = pool_.Take();
  if (!address) return std::unexpected(ApiError{503, "address pool exhausted"});

  const ExitNode& exit = nodes_[node->second];
  Profile profile{nextProfileID_++, device->id, nodeID, exit.name, exit.region, *address};
  device->profiles.push_back(profile);
  device->lastSelectedNodeID = nodeID;
  profileDevices_.emplace(profile.id, device->id);
  ProfileGrant grant = Grant(*device, profile);
  grant.created = true;
  grant.previousSelectedNodeID = previous;
  return grant;
}

// Meant for grants with created set. It removes the profile by id, restores the earlier node
// choice and returns the address.
void Store::DiscardProfile(const ProfileGrant& grant) {
  std::lock_guard lock(mu_);
  auto device = devices_.find(grant.profile.deviceID);
  if (device == devices_.end()) return;
  auto& profiles = device->second.profiles;
  std::erase_if(profiles, [&](const Profile& p) { return p.id == grant.profile.id; });
  device->second.lastSelectedNodeID = grant.previousSelectedNodeID;
  profileDevices_.erase(grant.profile.id);
  pool_.Release(grant.profile.address);
}

Reply<ProfileGrant> Store::FindProfile(int64_t accountID, int64_t profileID) {
  std::lock_guard lock(mu_);
  const ApiError notFound{404, "profile not found"};
  // Ownership is checked after the lookup, and every failure reports the same 404.
  auto owner = profileDevices_.find(profileID);
  if (owner == profileDevices_.end()) return std::unexpected(notFound);
  Device* device = OwnedDevice(accountID, owner->second);
  if (device == nullptr) return std::unexpected(notFound);
  for (const Profile& profile : device->profiles) {
    if (profile.id == profileID) return Grant(*device, profile);
  }
  return std::unexpected(notFound);
}

}  // namespace devservice
