// Helpers shared by the client's tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "api/client.h"
#include "support/test_env.h"

namespace api::testing {

using testsupport::ScopedEnv;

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
