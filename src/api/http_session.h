// The HTTP layer under the API client: one libcurl easy handle kept for the
// life of the client, so that its requests share one connection and one
// TLS handshake.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace api {

struct CurlLibrary;

struct HttpRequest {
  std::string_view method;  // "GET", "POST", "DELETE"
  std::string url;
  std::vector<std::string> headers;  // "Name: value"
  const std::string* body = nullptr;
};

struct HttpAnswer {
  long status = 0;
  std::string body;
};

struct HttpFailure {
  base::Error error;
  // The answer's headers had arrived: the failure happened while its body
  // was read, not while the request was sent.
  bool whileReading = false;
};

// The machine's trust store, used when neither SSL_CERT_FILE nor
// SSL_CERT_DIR names another.
struct SystemTrust {
  // Certificates under "<subject hash>.<n>" names, as update-ca-certificates
  // keeps them: OpenSSL reads only the issuers a handshake asks for, where a
  // bundle is parsed whole on every handshake.
  std::string hashedDir = "/etc/ssl/certs";
  // Trusted where hashedDir has no hash names; empty: libcurl's own default.
  std::string bundle;
};

// The certificate options of every request of a session, settled when it
// opens. Unset ones keep libcurl's defaults.
struct TrustOptions {
  std::optional<std::string> bundle;  // CURLOPT_CAINFO
  std::optional<std::string> dir;     // CURLOPT_CAPATH
  // Clears libcurl's built-in bundle, which OpenSSL would otherwise parse in
  // full beside the directory.
  bool noBundle = false;
};

class HttpSession {
 public:
  static constexpr std::chrono::seconds kRequestLimit{30};
  // Answers are read whole into memory; a larger one is refused, not read.
  static constexpr size_t kMaxAnswerBytes = size_t{32} << 20;

  // Loads libcurl if needed, creates the handle and settles which
  // certificates every request of the session trusts.
  static base::Result<std::unique_ptr<HttpSession>> Open(const SystemTrust& trust = {});
  ~HttpSession();
  HttpSession(const HttpSession&) = delete;
  HttpSession& operator=(const HttpSession&) = delete;

  // Sends one request, bounded by kRequestLimit and by the deadline of
  // `ctx`, and reads the whole answer. Any status is an answer.
  std::expected<HttpAnswer, HttpFailure> Send(const base::Context& ctx, const HttpRequest& request);

 private:
  HttpSession(const CurlLibrary* curl, void* handle, TrustOptions trust)
      : curl_(curl), handle_(handle), trust_(std::move(trust)) {}

  const CurlLibrary* curl_;
  void* handle_;  // CURL*
  TrustOptions trust_;
};

}  // namespace api
