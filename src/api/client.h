// Client of the service's customer API: one request per operation, JSON in
// and out, the server's own error text as the message of a failed request.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "api/models.h"
#include "base/context.h"
#include "base/error.h"

namespace api {

class HttpSession;

inline constexpr std::string_view kDefaultUserAgent = "Quorvel-Desktop/0.1";

// Trims the input and keeps only scheme and authority:
// "HTTPS://host:444/panel/?x#y" becomes "https://host:444".
base::Result<std::string> NormalizeBaseURL(std::string_view input);

class Client {
 public:
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  const std::string& baseURL() const { return baseURL_; }
  const std::string& userAgent() const { return userAgent_; }

  // A client of the same server and user agent that sends `token`, and
  // carries on over the connection this one opened: sign-in and the
  // requests after it make one TCP connection and one TLS handshake. The
  // connection's origin is the base URL both share. This client opens a new
  // connection if it sends again.
  std::shared_ptr<Client> WithToken(std::string token);

  base::Result<SessionResponse> SignIn(const base::Context& ctx, std::string_view email, std::string_view password,
                                       std::string_view deviceName, std::string_view platform);
  base::Status SignOut(const base::Context& ctx);
  base::Result<api::Account> Account(const base::Context& ctx);
  base::Result<std::vector<ExitNode>> Nodes(const base::Context& ctx);
  base::Result<std::vector<CustomerDevice>> Devices(const base::Context& ctx);
  base::Result<CustomerDevice> CreateDevice(const base::Context& ctx, std::string_view name, std::string_view platform,
                                            std::string_view publicKey);
  base::Result<DeviceProfileResponse> CreateProfile(const base::Context& ctx, int64_t deviceID, int64_t nodeID,
                                                    std::string_view protocol);
  base::Result<api::TunnelProfile> TunnelProfile(const base::Context& ctx, int64_t profileID);

 private:
  friend base::Result<std::shared_ptr<Client>> NewClientWithUserAgent(std::string_view, std::string_view,
                                                                      std::string_view);
  Client(std::string baseURL, std::string token, std::string userAgent);

  // The one routine under every operation. `body`, when given, is sent as
  // JSON; the body of a successful answer (2xx) is handed back, and any
  // other status becomes its error.
  base::Result<std::string> request(const base::Context& ctx, std::string_view method, std::string_view path,
                                    const std::string* body);

  std::string baseURL_;
  std::string token_;
  std::string userAgent_;
  // Opened on the first request so that commands that send none never load
  // the HTTP library.
  std::unique_ptr<HttpSession> http_;
};

// Builds a client for the normalised `baseURL`. An empty token sends no
// Authorization header; a blank user agent becomes kDefaultUserAgent.
base::Result<std::shared_ptr<Client>> NewClientWithUserAgent(std::string_view baseURL, std::string_view token,
                                                             std::string_view userAgent);

}  // namespace api
