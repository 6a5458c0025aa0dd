#include "api/http_session.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string_view>

#include "api/curl_library.h"
#include "base/prefault.h"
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
  // Content-Length of the answer being read, when it states one.
  size_t announcedLength = 0;
};

size_t OnHeaderLine(char* data, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    // "HTTP/1.1 200 OK" or "HTTP/2 200"
    transfer.status = 0;
    transfer.hasLocation = false;
    transfer.announcedLength = 0;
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
  } else if (base::AsciiLower(line.substr(0, 15)) == "content-length:") {
    const auto length = base::ParseInt64(base::TrimSpace(line.substr(15)));
    transfer.announcedLength = length && *length > 0 ? static_cast<size_t>(*length) : 0;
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
  // The announced length is taken as a first size (it is that of the
  // encoded answer when the answer is compressed), so that a large answer
  // is neither copied while it grows nor left behind in freed copies; then
  // doubling, but never past the bound: an answer near it must not cost
  // twice the bound in memory. A length announced but never sent costs
  // address space only, since nothing touches the pages reserved.
  if (needed > transfer.body.capacity()) {
    const size_t wanted = std::max({needed, 2 * transfer.body.capacity(), transfer.announcedLength});
    transfer.body.reserve(std::min(wanted, HttpSession::kMaxAnswerBytes));
    // What the server announced is what it is about to send; the bound keeps
    // a false announcement from costing more than an answer may.
    if (transfer.body.empty()) {
      base::Prefault(transfer.body.data(), std::min(transfer.announcedLength, HttpSession::kMaxAnswerBytes));
    }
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

// "<8 hex digits>.<digits>": a certificate's link under its subject hash.
bool IsHashName(std::string_view name) {
  // openssl rehash writes the hash in lower case.
  const auto hex = [](char c) { return base::IsAsciiDigit(c) || (c >= 'a' && c <= 'f'); };
  return name.size() > 9 && std::all_of(name.begin(), name.begin() + 8, hex) && name[8] == '.' &&
         std::all_of(name.begin() + 9, name.end(), base::IsAsciiDigit);
}

bool HasHashNames(const std::string& dir) {
  std::error_code error;
  for (std::filesystem::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
    if (IsHashName(it->path().filename().native())) return true;
  }
  return false;
}

// The variables that name a trust store keep their usual meaning; without
// them the hashed directory replaces the bundle wherever it exists.
TrustOptions SettleTrust(const SystemTrust& system) {
  TrustOptions trust;
  const char* file = NonEmptyEnv("SSL_CERT_FILE");
  const char* dir = NonEmptyEnv("SSL_CERT_DIR");
  if (file != nullptr || dir != nullptr) {
    if (file != nullptr) trust.bundle = file;
    if (dir != nullptr) trust.dir = dir;
  } else if (HasHashNames(system.hashedDir)) {
    trust.dir = system.hashedDir;
    trust.noBundle = true;
  } else if (!system.bundle.empty()) {
    trust.bundle = system.bundle;
  }
  return trust;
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

// The time one request may take: kRequestLimit, or what is left of the
// caller's deadline when that ends first.
struct TimeLimit {
  long milliseconds = 0;
  bool deadlineFirst = false;
};

std::expected<TimeLimit, HttpFailure> LimitFor(const base::Context& ctx) {
  using Clock = base::Context::Clock;
  auto limit = std::chrono::duration_cast<Clock::duration>(HttpSession::kRequestLimit);
  bool deadlineFirst = false;
  if (const auto deadline = ctx.deadline()) {
    const auto left = *deadline - Clock::now();
    if (left <= Clock::duration::zero()) return SendFailure("context deadline exceeded");
    if (left < limit) {
      limit = left;
      deadlineFirst = true;
    }
  }
  // libcurl reads 0 as "no limit".
  return TimeLimit{std::max<long>(1, std::chrono::ceil<std::chrono::milliseconds>(limit).count()), deadlineFirst};
}

using HeaderList = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

std::expected<HeaderList, HttpFailure> MakeHeaderList(const CurlLibrary& curl, const HttpRequest& request) {
  if (auto name = InvalidHeader(request.headers)) {
    return SendFailure("invalid value for header " + base::Quote(*name));
  }
  HeaderList headers(nullptr, curl.slist_free_all);
  const auto append = [&](const std::string& line) {
    curl_slist* appended = curl.slist_append(headers.get(), line.c_str());
    if (appended == nullptr) return false;
    (void)headers.release();
    headers.reset(appended);
    return true;
  };
  for (const auto& line : request.headers) {
    if (!append(line)) return SendFailure("out of memory");
  }
  // libcurl would add "Expect: 100-continue" to large bodies on its own.
  if (!append("Expect:")) return SendFailure("out of memory");
  return headers;
}

// Everything one transfer needs, alive until it ends.
struct Exchange {
  Transfer transfer;
  char errorText[CURL_ERROR_SIZE] = "";
  std::string method;
};

CURLcode SetUp(const CurlLibrary& curl, CURL* handle, const HttpRequest& request, const TrustOptions& trust,
               long timeoutMs, curl_slist* headers, Exchange& exchange) {
  // Keep-alive connections and TLS sessions survive the reset; every
  // option of the previous request is gone.
  curl.easy_reset(handle);
  exchange.method = request.method;
  Options options(curl, handle);
  options.Set(CURLOPT_ERRORBUFFER, exchange.errorText)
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
      .Set(CURLOPT_HTTPHEADER, headers)
      .Set(CURLOPT_HEADERFUNCTION, &OnHeaderLine)
      .Set(CURLOPT_HEADERDATA, &exchange.transfer)
      .Set(CURLOPT_WRITEFUNCTION, &OnBodyData)
      .Set(CURLOPT_WRITEDATA, &exchange.transfer);
  if (trust.noBundle) options.Set(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
  if (trust.bundle) options.Set(CURLOPT_CAINFO, trust.bundle->c_str());
  if (trust.dir) options.Set(CURLOPT_CAPATH, trust.dir->c_str());
  if (request.body != nullptr) {
    options.Set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()))
        .Set(CURLOPT_POSTFIELDS, request.body->data());
    if (request.method != "POST") options.Set(CURLOPT_CUSTOMREQUEST, exchange.method.c_str());
  } else if (request.method == "GET") {
    options.Set(CURLOPT_HTTPGET, 1L);
  } else {
    options.Set(CURLOPT_CUSTOMREQUEST, exchange.method.c_str());
  }
  return options.result();
}

HttpFailure MapFailure(const CurlLibrary& curl, CURLcode code, const Exchange& exchange, const base::Context& ctx,
                       bool deadlineFirst) {
  static_assert(HttpSession::kMaxAnswerBytes % (size_t{1} << 20) == 0, "the bound is stated in whole MiB");
  if (exchange.transfer.tooLarge) {
    return HttpFailure{
        base::Error("server answer is larger than " + std::to_string(HttpSession::kMaxAnswerBytes >> 20) + " MiB"),
        true};
  }
  std::string message;
  if (code == CURLE_OPERATION_TIMEDOUT && (deadlineFirst || ctx.Expired())) {
    message = "context deadline exceeded";
  } else {
    message = exchange.errorText[0] != '\0' ? exchange.errorText : curl.easy_strerror(code);
    // Our messages start in lower case; libcurl's start with a capital,
    // which an acronym ("SSL certificate problem") keeps.
    const auto upper = [](char c) { return c >= 'A' && c <= 'Z'; };
    const bool capitalised = message.size() >= 2 && upper(message[0]) && !upper(message[1]);
    if (capitalised) message[0] = static_cast<char>(message[0] - 'A' + 'a');
  }
  return HttpFailure{base::Error(std::move(message)), exchange.transfer.headersDone};
}

HttpAnswer ReadAnswer(const CurlLibrary& curl, CURL* handle, Exchange& exchange) {
  HttpAnswer answer;
  curl.easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &answer.status);
  answer.body = std::move(exchange.transfer.body);
  return answer;
}

}  // namespace

base::Result<std::unique_ptr<HttpSession>> HttpSession::Open(const SystemTrust& trust) {
  auto curl = Curl();
  if (!curl) return base::Fail(curl.error());
  CURL* handle = (*curl)->easy_init();
  if (handle == nullptr) return base::Fail("cannot create an HTTP handle");
  return std::unique_ptr<HttpSession>(new HttpSession(*curl, handle, SettleTrust(trust)));
}

HttpSession::~HttpSession() { curl_->easy_cleanup(static_cast<CURL*>(handle_)); }

std::expected<HttpAnswer, HttpFailure> HttpSession::Send(const base::Context& ctx, const HttpRequest& request) {
  auto limit = LimitFor(ctx);
  if (!limit) return std::unexpected(limit.error());
  const CurlLibrary& curl = *curl_;
  auto headers = MakeHeaderList(curl, request);
  if (!headers) return std::unexpected(headers.error());
  CURL* handle = static_cast<CURL*>(handle_);
  Exchange exchange;
  if (CURLcode code = SetUp(curl, handle, request, trust_, limit->milliseconds, headers->get(), exchange);
      code != CURLE_OK) {
    return SendFailure(std::string("cannot set up the request: ") + curl.easy_strerror(code));
  }

  if (CURLcode code = curl.easy_perform(handle); code != CURLE_OK) {
    return std::unexpected(MapFailure(curl, code, exchange, ctx, limit->deadlineFirst));
  }
  return ReadAnswer(curl, handle, exchange);
}

}  // namespace api
