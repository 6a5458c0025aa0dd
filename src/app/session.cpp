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
  auto baseURL = api::NormalizeBaseURL(serverURL);
  if (!baseURL) return base::Fail(baseURL.error());
  auto anonymous = api::NewClientWithUserAgent(*baseURL, "", options_.UserAgent);
  if (!anonymous) return base::Fail(anonymous.error());
  const std::string trimmedEmail(base::TrimSpace(email));
  auto session = (*anonymous)->SignIn(ctx, trimmedEmail, password, defaultDeviceName(), options_.Platform);
  if (!session) return base::Fail(session.error());

  if (auto stored = secrets_->Set(std::string(kAuthTokenKey), session->Token); !stored) return stored;
  std::shared_ptr<api::Client> client = (*anonymous)->WithToken(session->Token);

  base::Status saved;
  {
    std::lock_guard lock(mu_);
    client_ = std::move(client);
    prefs_.ServerURL = *baseURL;
    account_ = AccountOrNil{std::move(session->Account), true};
    saved = prefsStore_.Save(prefs_);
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
  (void)secrets_->Delete(std::string(kAuthTokenKey));

  std::lock_guard lock(mu_);
  client_.reset();
  account_ = AccountOrNil{};
  nodes_.clear();
  devices_.clear();
  prefs_.SelectedNodeID = 0;
  status_ = kDisconnected;
  return prefsStore_.Save(prefs_);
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

  std::lock_guard lock(mu_);
  account_ = AccountOrNil{std::move(*account), true};
  nodes_ = std::move(*nodes);
  devices_ = std::move(*devices);
  status_ = std::move(status);
  if (!nodeExists(nodes_, prefs_.SelectedNodeID)) {
    prefs_.SelectedNodeID = preferredNodeID(options_.Platform, nodes_, devices_);
  }
  return prefsStore_.Save(prefs_);
}

bool nodeExists(const std::vector<api::ExitNode>& nodes, int64_t id) {
  for (const auto& node : nodes) {
    if (node.ID == id) return true;
  }
  return false;
}

int64_t preferredNodeID(const std::string& platform, const std::vector<api::ExitNode>& nodes,
                        const std::vector<api::CustomerDevice>& devices) {
  for (const auto& device : devices) {
    if (device.Platform == platform && device.LastSelectedNodeID && nodeExists(nodes, *device.LastSelectedNodeID)) {
      return *device.LastSelectedNodeID;
    }
  }
  return nodes.empty() ? 0 : nodes.front().ID;
}

}  // namespace app
