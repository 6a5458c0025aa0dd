/*
 * Builds the App and holds its simpler operations. New normalizes the options, loads the
 * preferences, opens the file secret store under the config directory, checks that directory's
 * permissions, restores any stored session and queries the tunnel status. Snapshot and
 * RefreshTunnelStatus read or replace fields under mu_. SelectNode takes the state lock and then
 * mu_, and writes through savePrefs. The device name comes from the host name or a fallback.
 */
#include "app/app.h"

#include <unistd.h>

#include <climits>

#include "base/strings.h"
#include "fsutil/fsutil.h"
#include "paths/paths.h"
#include "securestore/file.h"

namespace app {

App::App(prefs::Preferences prefs, prefs::Store prefsStore, std::unique_ptr<securestore::Store> secrets,
         std::string stateLockDir, std::shared_ptr<TunnelController> tunnel, Options options)
    : prefs_(std::move(prefs)),
      prefsStore_(std::move(prefsStore)),
      secrets_(std::move(secrets)),
      stateLockDir_(std::move(stateLockDir)),
      tunnel_(std::move(tunnel)),
      options_(std::move(options)) {}

base::Result<std::unique_ptr<App>> App::New(std::shared_ptr<TunnelController> tunnel,
                                            const std::vector<Options>& given) {
  Options options = normalizeOptions(given);
  auto store = prefs::NewStore();
  if (!store) return base::Fail(store.error());
  auto loaded = store->Load();
  if (!loaded) return base::Fail(loaded.error());
  auto dir = paths::ConfigDir();
  if (!dir) return base::Fail(dir.error());
  std::string secretsDir = fsutil::JoinPath(*dir, "secrets");
  auto secrets = securestore::NewFileStore(secretsDir);
  if (!secrets) return base::Fail(secrets.error());
  // Whoever can write the state directory can replace "secrets" with a
  // directory of their own.
  if (auto safe = fsutil::RequireNotWritableByOthers(*dir); !safe) return base::Fail(safe.error());

  // The constructor is private, so the App is built with new rather than make_unique; the secrets
  // directory also serves as the directory the state lock is taken on.
  std::unique_ptr<App> app(new App(std::move(*loaded), std::move(*store),
                                   std::make_unique<securestore::FileStore>(std::move(*secrets)), std::move(secretsDir),
                                   std::move(tunnel), std::move(options)));
  auto token = app->secrets_->Get(std::string(kAuthTokenKey));
  if (!token) return base::Fail(token.error());
  // Any stored token restores a session, even an empty one; a missing token leaves the App signed
  // out.
  if (token->found) app->restoreSession(token->value);
  // A failing status query is not an error here; the status says "Unknown".
  (void)app->RefreshTunnelStatus();
  return app;
}

void App::restoreSession(const std::string& token) {
  // A saved server URL the client refuses leaves the App signed out.
  auto client = api::NewClientWithUserAgent(prefs_.ServerURL, token, options_.UserAgent);
  if (client) client_ = std::move(*client);
}

app::Snapshot App::Snapshot() const {
  std::lock_guard lock(mu_);
  app::Snapshot snapshot;
  snapshot.ServerURL = prefs_.ServerURL;
  snapshot.SignedIn = client_ != nullptr;
  snapshot.Account = account_;
  snapshot.Nodes = nodes_;
  snapshot.Devices = devices_;
  snapshot.SelectedNodeID = prefs_.SelectedNodeID;
  snapshot.TunnelStatus = status_;
  return snapshot;
}

base::Status App::RefreshTunnelStatus() {
  auto [status, result] = tunnel_->Status(options_.TunnelName);
  std::lock_guard lock(mu_);
  // On failure the controller's status is dropped and kUnknown stored, while the error still goes
  // back to the caller.
  status_ = result.has_value() ? status : TunnelStatus(kUnknown);
  return result;
}

App::StateLock App::lockState() const { return fsutil::LockDirectory(stateLockDir_); }

base::Status App::savePrefs(const StateLock& lock, const std::function<void(prefs::Preferences&)>& change) {
  // A failed state lock skips the file update and counts as a failed save.
  base::Result<prefs::Preferences> saved = lock ? prefsStore_.Update(change) : base::Fail(lock.error());
  if (!saved) {
    // The change still lands in memory, so SelectNode(5) leaves SelectedNodeID at 5 even though
    // the file was not written.
    change(prefs_);
    return base::Fail(saved.error());
  }
  prefs_ = std::move(*saved);
  return {};
}

base::Status App::SelectNode(int64_t id) {
  // The state lock comes first and mu_ second.
  const StateLock state = lockState();
  std::lock_guard lock(mu_);
  return savePrefs(state, [id](prefs::Preferences& p) { p.SelectedNodeID = id; });
}

std::string deviceNameFrom(const std::optional<std::string>& hostname, const std::string& fallback) {
  if (!hostname) return fallback;
  std::string_view trimmed = base::TrimSpace(*hostname);
  if (trimmed.empty()) return fallback;
  return std::string(trimmed);
}

std::string App::defaultDeviceName() const {
  // The buffer is one byte longer than HOST_NAME_MAX and zeroed, and gethostname gets one byte
  // less than its size, so the name stays terminated even if truncated.
  char name[HOST_NAME_MAX + 1] = {};
  std::optional<std::string> hostname;
  if (::gethostname(name, sizeof name - 1) == 0) hostname = name;
  return deviceNameFrom(hostname, options_.FallbackDeviceName);
}

}  // namespace app
