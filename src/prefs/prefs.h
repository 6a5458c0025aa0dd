// The preferences kept between runs in "preferences.json".
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace prefs {

inline constexpr std::string_view DefaultServerURL = "https://api.quorvel.com";

struct Preferences {
  std::string ServerURL;
  int64_t SelectedNodeID = 0;  // 0: none
};

class Store {
 public:
  explicit Store(std::string path) : path_(std::move(path)) {}

  const std::string& path() const { return path_; }

  // The saved preferences over the defaults. A missing file gives the
  // defaults; a file that cannot be read or decoded is an error.
  base::Result<Preferences> Load() const;

  // Replaces the file in one step, so an interrupted write never leaves a
  // truncated file behind. An existing file keeps its mode; a new one is 0600.
  // The caller holds the state lock: temporaries an earlier run left are
  // removed first.
  base::Status Save(const Preferences& prefs) const;

  // Applies `change` to the preferences the file holds now (the defaults
  // when there is none) and saves the result, which it returns: a run that
  // changes one field keeps what another run saved meanwhile in the other.
  // The caller holds the state lock across the whole update.
  base::Result<Preferences> Update(const std::function<void(Preferences&)>& change) const;

 private:
  std::string path_;
};

// A store for "preferences.json" in the state directory (which it creates).
base::Result<Store> NewStore();

// The exact text Save writes: four lines, tab-indented.
std::string Encode(const Preferences& prefs);

}  // namespace prefs
