/*
 * Loads and saves Preferences as a JSON file in the configuration directory. Load starts from
 * defaults and lets the decoder fill the fields named in the field table. Save writes the fixed
 * layout Encode builds, and Update runs Load, the change, then Save, in that order.
 */
#include "prefs/prefs.h"

#include "fsutil/fsutil.h"
#include "jsonutil/decode.h"
#include "jsonutil/encode.h"
#include "paths/paths.h"

template <>
struct jsonutil::Fields<prefs::Preferences> {
  static const FieldTable<prefs::Preferences>& Table() {
    static const FieldTable<prefs::Preferences> table = {
        Field("server_url", &prefs::Preferences::ServerURL),
        Field("selected_node_id", &prefs::Preferences::SelectedNodeID),
    };
    return table;
  }
};

namespace prefs {

base::Result<Store> NewStore() {
  auto dir = paths::ConfigDir();
  if (!dir) return base::Fail(dir.error());
  return Store(fsutil::JoinPath(*dir, "preferences.json"));
}

base::Result<Preferences> Store::Load() const {
  Preferences prefs{std::string(DefaultServerURL), 0};
  auto text = fsutil::ReadFile(path_);
  if (!text) {
    // A missing file is not an error: the defaults are returned.
    if (text.error().IsNotFound()) return prefs;
    return base::Fail(text.error());
  }
  if (auto status = jsonutil::DecodeInto(*text, prefs); !status) return base::Fail(status.error());
  // An empty server_url in the file falls back to the default as well.
  if (prefs.ServerURL.empty()) prefs.ServerURL = DefaultServerURL;
  return prefs;
}

std::string Encode(const Preferences& prefs) {
  std::string out = "{\n\t\"server_url\": ";
  jsonutil::AppendString(out, prefs.ServerURL);
  out += ",\n\t\"selected_node_id\": ";
  out += std::to_string(prefs.SelectedNodeID);
  out += "\n}\n";
  return out;
}

base::Status Store::Save(const Preferences& prefs) const {
  if (auto status = fsutil::MkdirAll(fsutil::DirName(path_), 0700); !status) return status;
  fsutil::AtomicWriteOptions options;
  options.keepExistingMode = true;
  options.removeLeftovers = true;
  return fsutil::WriteFileAtomic(path_, Encode(prefs), options);
}

// A failed Load or Save returns its error. The change runs only after a successful Load, and its
// result is discarded when Save fails.
base::Result<Preferences> Store::Update(const std::function<void(Preferences&)>& change) const {
  auto current = Load();
  if (!current) return current;
  change(*current);
  if (auto saved = Save(*current); !saved) return base::Fail(saved.error());
  return current;
}

}  // namespace prefs
