// The secret store: the API token and the tunnel private key, kept between
// runs and readable only by the user.
#pragma once

#include <string>

#include "base/error.h"

namespace securestore {

struct Secret {
  std::string value;
  bool found = false;
};

class Store {
 public:
  virtual ~Store() = default;
  virtual base::Status Delete(const std::string& key) = 0;
  virtual base::Result<Secret> Get(const std::string& key) = 0;
  virtual base::Status Set(const std::string& key, const std::string& value) = 0;
};

}  // namespace securestore
