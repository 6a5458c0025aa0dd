// The App: the one owner of a run's state. Commands read it through
// Snapshot copies and change it only through its operations.
//
// One non-re-entrant mutex guards the changeable fields. It is held only to
// read or replace them and while "preferences.json" is written; never during
// a request to the service, a tunnel controller call or a secret-store
// operation, and no operation calls another while holding it.
//
// Runs of the program side by side share the state on disk, so every
// read-modify-write of it (a preferences save, the token with the server
// URL, the creation of the private key) happens under the state lock, an
// flock on the secrets directory, taken before the mutex. It too is never
// held during a request or a tunnel controller call.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "api/client.h"
#include "api/models.h"
#include "app/options.h"
#include "app/tunnel.h"
#include "base/context.h"
#include "base/error.h"
#include "base/shared_list.h"
#include "fsutil/fsutil.h"
#include "keys/keys.h"
#include "prefs/prefs.h"
#include "securestore/store.h"

namespace app {

// The last known account, if any.
struct AccountOrNil {
  api::Account Value;
  bool OK = false;
};

// A copy of the App's visible state. The node list is shared, not copied:
// the App only ever replaces its list with a new one.
struct Snapshot {
  std::string ServerURL;
  bool SignedIn = false;
  AccountOrNil Account;
  base::SharedList<api::ExitNode> Nodes;
  std::vector<api::CustomerDevice> Devices;
  int64_t SelectedNodeID = 0;
  app::TunnelStatus TunnelStatus;
};

inline constexpr std::string_view kAuthTokenKey = "auth_token";
inline constexpr std::string_view kPrivateKeyKey = "private_key";

class App {
 public:
  // Prepares the state directory, loads the preferences, restores a stored
  // session and asks the controller for the tunnel status. Sends nothing to
  // the service and writes no file.
  static base::Result<std::unique_ptr<App>> New(std::shared_ptr<TunnelController> tunnel,
                                                const std::vector<Options>& given = {});

  app::Snapshot Snapshot() const;

  base::Status RefreshTunnelStatus();
  // Saves the id as the selected node; the caller has validated it. The id
  // stays in memory even when the save fails.
  base::Status SelectNode(int64_t id);

  // Session: sign in (stores the token, saves the server URL, refreshes),
  // sign out (always ends signed out; only the preferences save can fail
  // it), refresh (account, nodes, devices, tunnel status, node choice).
  base::Status SignIn(const base::Context& ctx, std::string_view serverURL, std::string_view email,
                      std::string_view password);
  base::Status SignOut(const base::Context& ctx);
  base::Status Refresh(const base::Context& ctx);

  // Provisions key pair, device and profile and brings the tunnel up; or
  // brings it down. Both end with a refresh. Nothing done is undone on a
  // later failure.
  base::Status Connect(const base::Context& ctx);
  base::Status Disconnect(const base::Context& ctx);

 private:
  using StateLock = base::Result<std::optional<fsutil::DirectoryLock>>;

  App(prefs::Preferences prefs, prefs::Store prefsStore, std::unique_ptr<securestore::Store> secrets,
      std::string stateLockDir, std::shared_ptr<TunnelController> tunnel, Options options);

  StateLock lockState() const;
  // Applies `change` to "preferences.json" as it is now and takes the result
  // as prefs_; on failure (of the lock too) applies it to prefs_ alone.
  // Called with mu_ held.
  base::Status savePrefs(const StateLock& lock, const std::function<void(prefs::Preferences&)>& change);
  base::Result<std::shared_ptr<api::Client>> requireClient();
  base::Result<keys::KeyPair> getOrCreateKeyPair();
  std::string defaultDeviceName() const;
  void restoreSession(const std::string& token);

  mutable std::mutex mu_;
  prefs::Preferences prefs_;
  const prefs::Store prefsStore_;
  const std::unique_ptr<securestore::Store> secrets_;
  const std::string stateLockDir_;
  const std::shared_ptr<TunnelController> tunnel_;
  std::shared_ptr<api::Client> client_;
  const Options options_;
  AccountOrNil account_;
  base::SharedList<api::ExitNode> nodes_;
  std::vector<api::CustomerDevice> devices_;
  app::TunnelStatus status_{kDisconnected};
};

// Pure rules, exposed for tests.

// The trimmed host name, or the fallback when it is missing or blank.
std::string deviceNameFrom(const std::optional<std::string>& hostname, const std::string& fallback);

// The node with `id`, or null when the list has none.
const api::ExitNode* findNode(const std::vector<api::ExitNode>& nodes, int64_t id);

// The node to select when the saved choice is gone: the last node of the
// first device of this platform whose last node still exists, else the
// first node, else 0.
int64_t preferredNodeID(const std::string& platform, const std::vector<api::ExitNode>& nodes,
                        const std::vector<api::CustomerDevice>& devices);

// The node connect uses: the one with `id` when there is one, else the
// first node (a saved choice may be gone, or none made yet); null when the
// list is empty.
const api::ExitNode* nodeToConnect(const std::vector<api::ExitNode>& nodes, int64_t id);

}  // namespace app
