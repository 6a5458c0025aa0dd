// Sign-in, sign-out and refresh: the App's session with the service.
#include "app/app.h"
#include "base/strings.h"

namespace app {

base::Result<std::shared_ptr<api::Client>> App::requireClient() {
  std::lock_guard lock(mu_);
  if (!client_) return base::Fail("sign in first");
  return client_;
}

base::Status App::SignIn(const base::Context& ctx, std::string_view serverURL, std::string_view email,
                         std::string_view password) {
  // The client normalises the URL (and refuses a bad one before any request);
  // what it kept is what is saved.
  auto anonymous = api::NewClientWithUserAgent(serverURL, "", options_.UserAgent);
  if (!anonymous) return base::Fail(anonymous.error());
  const std::string baseURL = (*anonymous)->baseURL();
  const std::string trimmedEmail(base::TrimSpace(email));
  auto session = (*anonymous)->SignIn(ctx, trimmedEmail, password, defaultDeviceName(), options_.Platform);
  if (!session) return base::Fail(session.error());

  base::Status saved;
  {
    // The token and the server URL are stored under one hold of the state
    // lock, so that no other run can pair either with something else.
    const StateLock state = lockState();
    if (!state) return base::Fail(state.error());
    if (auto stored = secrets_->Set(std::string(kAuthTokenKey), session->Token); !stored) return stored;
    std::shared_ptr<api::Client> client = (*anonymous)->WithToken(session->Token);

    std::lock_guard lock(mu_);
    client_ = std::move(client);
    account_ = AccountOrNil{std::move(session->Account), true};
    saved = savePrefs(state, [&baseURL](prefs::Preferences& p) { p.ServerURL = baseURL; });
  }
  if (!saved) return saved;
  return Refresh(ctx);
}

base::Status App::SignOut(const base::Context& ctx) {
  std::shared_ptr<api::Client> client;
  {
    std::lock_guard lock(mu_);
    client = client_;
  }
  // Signing out must work offline and without the tunnel tools: these
  // failures are dropped and the local state is cleared regardless.
  if (client) (void)client->SignOut(ctx);
  (void)tunnel_->Disconnect(options_.TunnelName);
  const StateLock state = lockState();
  if (state) (void)secrets_->Delete(std::string(kAuthTokenKey));

  std::lock_guard lock(mu_);
  client_.reset();
  account_ = AccountOrNil{};
  nodes_ = {};
  devices_.clear();
  status_ = kDisconnected;
  return savePrefs(state, [](prefs::Preferences& p) { p.SelectedNodeID = 0; });
}

base::Status App::Refresh(const base::Context& ctx) {
  auto client = requireClient();
  if (!client) return base::Fail(client.error());
  auto account = (*client)->Account(ctx);
  if (!account) return base::Fail(account.error());
  auto nodes = (*client)->Nodes(ctx);
  if (!nodes) return base::Fail(nodes.error());
  auto devices = (*client)->Devices(ctx);
  if (!devices) return base::Fail(devices.error());
  // The status query's error is dropped; its status value ("Unknown") is kept.
  TunnelStatus status = tunnel_->Status(options_.TunnelName).first;

  const StateLock state = lockState();
  std::lock_guard lock(mu_);
  account_ = AccountOrNil{std::move(*account), true};
  nodes_ = std::move(*nodes);
  devices_ = std::move(*devices);
  status_ = std::move(status);
  // The rule judges the node saved now, which another run may have chosen
  // since this one started.
  return savePrefs(state, [this](prefs::Preferences& p) {
    if (findNode(nodes_, p.SelectedNodeID) == nullptr)
      p.SelectedNodeID = preferredNodeID(options_.Platform, nodes_, devices_);
  });
}

const api::ExitNode* findNode(const std::vector<api::ExitNode>& nodes, int64_t id) {
  for (const auto& node : nodes) {
    if (node.ID == id) return &node;
  }
  return nullptr;
}

int64_t preferredNodeID(const std::string& platform, const std::vector<api::ExitNode>& nodes,
                        const std::vector<api::CustomerDevice>& devices) {
  for (const auto& device : devices) {
    if (device.Platform == platform && device.LastSelectedNodeID &&
        findNode(nodes, *device.LastSelectedNodeID) != nullptr) {
      return *device.LastSelectedNodeID;
    }
  }
  return nodes.empty() ? 0 : nodes.front().ID;
}

}  // namespace app
