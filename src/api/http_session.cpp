#include "api/http_session.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "api/curl_library.h"
#include "base/quote.h"
#include "base/strings.h"

namespace api {

namespace {

// What the callbacks collect during one transfer.
struct Transfer {
  std::string body;
  bool tooLarge = false;
  // The final answer's headers are complete; what fails now fails while
  // the body is read.
  bool headersDone = false;
  // Of the header block being read: redirects bring several.
  long status = 0;
  bool hasLocation = false;
};

size_t OnHeaderLine(char* data, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    // "HTTP/1.1 200 OK" or "HTTP/2 200"
    transfer.status = 0;
    transfer.hasLocation = false;
    const size_t space = line.find(' ');
    if (space != std::string_view::npos && line.size() >= space + 4) {
      transfer.status = base::ParseInt64(line.substr(space + 1, 3)).value_or(0);
    }
  } else if (line == "\r\n" || line == "\n") {
    // libcurl follows any 3xx that names a Location; that answer is not
    // the one handed back.
    const bool followed = transfer.status >= 300 && transfer.status < 400 && transfer.hasLocation;
    if (transfer.status >= 200 && !followed) transfer.headersDone = true;
  } else if (base::AsciiLower(line.substr(0, 9)) == "location:") {
    transfer.hasLocation = true;
  }
  return size * count;
}

size_t OnBodyData(char* data, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const size_t length = size * count;
  const size_t needed = transfer.body.size() + length;
  if (needed > HttpSession::kMaxAnswerBytes) {
    transfer.tooLarge = true;
    return 0;  // ends the transfer with a write error
  }
  // Doubling, but never past the bound: an answer near it must not cost
  // twice the bound in memory.
  if (needed > transfer.body.capacity()) {
    transfer.body.reserve(std::min(std::max(needed, 2 * transfer.body.capacity()), HttpSession::kMaxAnswerBytes));
  }
  transfer.body.append(data, length);
  return length;
}

// A header line with a control character would end the header early and
// let its remainder pose as further headers or a second request.
std::optional<std::string> InvalidHeader(const std::vector<std::string>& headers) {
  for (const auto& line : headers) {
    for (unsigned char c : line) {
      if ((c < 0x20 && c != '\t') || c == 0x7f) return line.substr(0, line.find(':'));
    }
  }
  return std::nullopt;
}

// A request that started over TLS never follows a redirect to plain HTTP,
// where a re-sent sign-in body would travel in the clear.
const char* RedirectProtocols(std::string_view url) {
  return base::AsciiLower(url.substr(0, 8)) == "https://" ? "https" : "http,https";
}

std::unexpected<HttpFailure> SendFailure(std::string message) {
  return std::unexpected(HttpFailure{base::Error(std::move(message)), false});
}

const char* NonEmptyEnv(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

// Sets options on one handle and remembers the first failure.
class Options {
 public:
  Options(const CurlLibrary& curl, CURL* handle) : curl_(curl), handle_(handle) {}
  template <typename Value>
  Options& Set(CURLoption option, Value value) {
    if (result_ == CURLE_OK) result_ = curl_.easy_setopt(handle_, option, value);
    return *this;
  }
  CURLcode result() const { return result_; }

 private:
  const CurlLibrary& curl_;
  CURL* handle_;
  CURLcode result_ = CURLE_OK;
};

}  // namespace

base::Result<std::unique_ptr<HttpSession>> HttpSession::Open() {
  auto curl = Curl();
  if (!curl) return base::Fail(curl.error());
  CURL* handle = (*curl)->easy_init();
  if (handle == nullptr) return base::Fail("cannot create an HTTP handle");
  return std::unique_ptr<HttpSession>(new HttpSession(*curl, handle));
}

HttpSession::~HttpSession() { curl_->easy_cleanup(static_cast<CURL*>(handle_)); }

std::expected<HttpAnswer, HttpFailure> HttpSession::Send(const base::Context& ctx, const HttpRequest& request) {
  using std::chrono::milliseconds;
  auto limit = std::chrono::duration_cast<base::Context::Clock::duration>(kRequestLimit);
  bool deadlineFirst = false;
  if (const auto deadline = ctx.deadline()) {
    const auto left = *deadline - base::Context::Clock::now();
    if (left <= base::Context::Clock::duration::zero()) return SendFailure("context deadline exceeded");
    if (left < limit) {
      limit = left;
      deadlineFirst = true;
    }
  }
  // libcurl reads 0 as "no limit".
  const long timeoutMs = std::max<long>(1, std::chrono::ceil<milliseconds>(limit).count());

  if (auto name = InvalidHeader(request.headers)) {
    return SendFailure("invalid value for header " + base::Quote(*name));
  }
  const CurlLibrary& curl = *curl_;
  CURL* handle = static_cast<CURL*>(handle_);

  // Keep-alive connections and TLS sessions survive the reset; every
  // option of the previous request is gone.
  curl.easy_reset(handle);
  std::unique_ptr<curl_slist, decltype(curl.slist_free_all)> headers(nullptr, curl.slist_free_all);
  std::vector<std::string> lines = request.headers;
  // libcurl would add "Expect: 100-continue" to large bodies on its own.
  lines.emplace_back("Expect:");
  for (const auto& line : lines) {
    curl_slist* appended = curl.slist_append(headers.get(), line.c_str());
    if (appended == nullptr) return SendFailure("out of memory");
    (void)headers.release();
    headers.reset(appended);
  }

  const std::string method(request.method);
  char errorText[CURL_ERROR_SIZE] = "";
  Transfer transfer;
  Options options(curl, handle);
  options.Set(CURLOPT_ERRORBUFFER, errorText)
      .Set(CURLOPT_NOSIGNAL, 1L)
      .Set(CURLOPT_URL, request.url.c_str())
      .Set(CURLOPT_PROTOCOLS_STR, "http,https")
      .Set(CURLOPT_FOLLOWLOCATION, 1L)
      .Set(CURLOPT_MAXREDIRS, 10L)
      .Set(CURLOPT_REDIR_PROTOCOLS_STR, RedirectProtocols(request.url))
      .Set(CURLOPT_TIMEOUT_MS, timeoutMs)
      .Set(CURLOPT_ACCEPT_ENCODING, "")
      .Set(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2))
      .Set(CURLOPT_SSL_VERIFYPEER, 1L)
      .Set(CURLOPT_SSL_VERIFYHOST, 2L)
      .Set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L)
      .Set(CURLOPT_HTTPHEADER, headers.get())
      .Set(CURLOPT_HEADERFUNCTION, &OnHeaderLine)
      .Set(CURLOPT_HEADERDATA, &transfer)
      .Set(CURLOPT_WRITEFUNCTION, &OnBodyData)
      .Set(CURLOPT_WRITEDATA, &transfer);
  // The trust store of the other tools on the system, including the usual
  // variables that replace it.
  if (const char* file = NonEmptyEnv("SSL_CERT_FILE")) options.Set(CURLOPT_CAINFO, file);
  if (const char* dir = NonEmptyEnv("SSL_CERT_DIR")) options.Set(CURLOPT_CAPATH, dir);
  if (request.body != nullptr) {
    options.Set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()))
        .Set(CURLOPT_POSTFIELDS, request.body->data());
    if (request.method != "POST") options.Set(CURLOPT_CUSTOMREQUEST, method.c_str());
  } else if (request.method == "GET") {
    options.Set(CURLOPT_HTTPGET, 1L);
  } else {
    options.Set(CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  if (options.result() != CURLE_OK) {
    return SendFailure(std::string("cannot set up the request: ") + curl.easy_strerror(options.result()));
  }

  const CURLcode code = curl.easy_perform(handle);
  if (code != CURLE_OK) {
    if (transfer.tooLarge) {
      return std::unexpected(HttpFailure{base::Error("server answer is larger than 32 MiB"), true});
    }
    std::string message;
    if (code == CURLE_OPERATION_TIMEDOUT && (deadlineFirst || ctx.Expired())) {
      message = "context deadline exceeded";
    } else {
      message = errorText[0] != '\0' ? errorText : curl.easy_strerror(code);
      // Our messages start in lower case; libcurl's start with a capital,
      // which an acronym ("SSL certificate problem") keeps.
      const auto upper = [](char c) { return c >= 'A' && c <= 'Z'; };
      const bool capitalised = message.size() >= 2 && upper(message[0]) && !upper(message[1]);
      if (capitalised) message[0] = static_cast<char>(message[0] - 'A' + 'a');
    }
    return std::unexpected(HttpFailure{base::Error(std::move(message)), transfer.headersDone});
  }
  HttpAnswer answer;
  curl.easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &answer.status);
  answer.body = std::move(transfer.body);
  return answer;
}

}  // namespace api
