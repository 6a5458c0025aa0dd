// The HTTP layer under the API client: one libcurl easy handle kept for the
// life of the client, so that its requests share one connection and one
// TLS handshake.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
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

class HttpSession {
 public:
  static constexpr std::chrono::seconds kRequestLimit{30};
  // Answers are read whole into memory; a larger one is refused, not read.
  static constexpr size_t kMaxAnswerBytes = size_t{32} << 20;

  // Loads libcurl if needed and creates the handle.
  static base::Result<std::unique_ptr<HttpSession>> Open();
  ~HttpSession();
  HttpSession(const HttpSession&) = delete;
  HttpSession& operator=(const HttpSession&) = delete;

  // Sends one request, bounded by kRequestLimit and by the deadline of
  // `ctx`, and reads the whole answer. Any status is an answer.
  std::expected<HttpAnswer, HttpFailure> Send(const base::Context& ctx, const HttpRequest& request);

 private:
  HttpSession(const CurlLibrary* curl, void* handle) : curl_(curl), handle_(handle) {}

  const CurlLibrary* curl_;
  void* handle_;  // CURL*
};

}  // namespace api
