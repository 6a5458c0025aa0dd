// Connect and disconnect: provisioning the tunnel and bringing it up/down.
#include <optional>
#include <string_view>
#include <utility>

#include "app/app.h"
#include "base/quote.h"
#include "config/config.h"
#include "device/select.h"

namespace app {

namespace {
constexpr std::string_view kProtocol = "amneziawg";
}

const api::ExitNode* nodeToConnect(const std::vector<api::ExitNode>& nodes, int64_t id) {
  // 0 means no choice, even should the service number a node 0.
  if (const api::ExitNode* chosen = id != 0 ? findNode(nodes, id) : nullptr) return chosen;
  return nodes.empty() ? nullptr : &nodes.front();
}

base::Result<keys::KeyPair> App::getOrCreateKeyPair() {
  // Held from the read to the write, so runs side by side end up with one key.
  const StateLock state = lockState();
  if (!state) return base::Fail(state.error());
  const std::string key(kPrivateKeyKey);
  auto stored = secrets_->Get(key);
  if (!stored) return base::Fail(stored.error());
  if (stored->found) {
    if (auto publicKey = keys::PublicKey(stored->value)) {
      return keys::KeyPair{std::move(stored->value), std::move(*publicKey)};
    }
    // An unusable key is replaced; the new key means a new device.
    (void)secrets_->Delete(key);
  }
  auto pair = keys::Generate();
  if (!pair) return base::Fail(pair.error());
  if (auto saved = secrets_->Set(key, pair->PrivateKey); !saved) return base::Fail(saved.error());
  return pair;
}

base::Status App::Connect(const base::Context& ctx) {
  auto client = requireClient();
  if (!client) return base::Fail(client.error());
  auto pair = getOrCreateKeyPair();
  if (!pair) return base::Fail(pair.error());
  if (auto refreshed = Refresh(ctx); !refreshed) return refreshed;

  const app::Snapshot snapshot = Snapshot();
  const api::ExitNode* node = nodeToConnect(snapshot.Nodes, snapshot.SelectedNodeID);
  if (node == nullptr) return base::Fail("no exit nodes are available");

  const api::CustomerDevice* found = device::MatchingPublicKey(snapshot.Devices, pair->PublicKey);
  int64_t deviceID = 0;
  if (found != nullptr && found->Enabled) {
    deviceID = found->ID;
  } else {
    // A disabled device is never reused: register another with the same key.
    auto created = (*client)->CreateDevice(ctx, defaultDeviceName(), options_.Platform, pair->PublicKey);
    if (!created) return base::Fail(created.error());
    deviceID = created->ID;
  }

  auto profile = (*client)->CreateProfile(ctx, deviceID, node->ID, kProtocol);
  if (!profile) return base::Fail(profile.error());
  api::TunnelProfile tunnelProfile;
  if (std::optional<api::TunnelProfile>& given = profile->TunnelProfile) {
    tunnelProfile = std::move(*given);
  } else {
    auto fetched = (*client)->TunnelProfile(ctx, profile->Profile.ID);
    if (!fetched) return base::Fail(fetched.error());
    tunnelProfile = std::move(*fetched);
  }
  if (tunnelProfile.Protocol != kProtocol) {
    return base::Fail("server returned unsupported protocol " + base::Quote(tunnelProfile.Protocol));
  }
  auto text = config::Build(tunnelProfile, pair->PrivateKey);
  if (!text) return base::Fail(text.error());
  if (auto up = tunnel_->Connect(options_.TunnelName, *text); !up) return up;
  // The service may have placed the profile on another node than asked.
  if (auto selected = SelectNode(profile->Profile.NodeID); !selected) return selected;
  return Refresh(ctx);
}

base::Status App::Disconnect(const base::Context& ctx) {
  if (auto down = tunnel_->Disconnect(options_.TunnelName); !down) return down;
  return Refresh(ctx);
}

}  // namespace app
