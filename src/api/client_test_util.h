// Helpers shared by the client's tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "api/client.h"

namespace api::testing {

// Sets (or, with nullopt, unsets) an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Requests to the test servers must never leave through a proxy that the
// environment of a build machine happens to name.
class ClientTestBase : public ::testing::Test {
 protected:
  ScopedEnv noProxy_{"no_proxy", "*"};
};

inline const base::Context kNoDeadline;
inline constexpr const char* kNodesPath = "/api/customer/v1/nodes";
inline constexpr const char* kSessionPath = "/api/customer/v1/session";

inline std::shared_ptr<Client> MakeClient(const std::string& baseURL, const std::string& token = "T0k") {
  auto client = NewClientWithUserAgent(baseURL, token, "Quorvel-Linux/0.1");
  EXPECT_TRUE(client) << client.error().message();
  return client ? *client : nullptr;
}

}  // namespace api::testing
