// An in-process HTTP server for tests: answers scripted per route, records
// every request it receives and counts the TCP connections it accepts.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace testsupport {

struct RecordedRequest {
  std::string method;
  // The path without the query, as the client sent it.
  std::string path;
  std::string body;
  // Header names are lower-cased; values are kept as received.
  std::multimap<std::string, std::string> headers;
  // The client's port: requests with the same one came over one connection.
  int remotePort = 0;

  // The first value of a header, or empty text.
  std::string Header(const std::string& lowerName) const;
  bool HasHeader(const std::string& lowerName) const;
};

struct Reply {
  int status = 200;
  std::string body;
  std::string contentType = "application/json";
  // Further headers of the answer, such as "Location" for a redirect.
  std::vector<std::pair<std::string, std::string>> headers;
  // The status line and headers go out at once, the body after this delay.
  std::chrono::milliseconds bodyDelay{0};
  // A body made while it is sent, in place of `body`: for answers too large
  // to hold, or that end early. Called with the number of bytes sent so far,
  // it gives the next piece; an empty piece ends the body and nullopt drops
  // the connection there. The answer announces `streamLength` as its
  // Content-Length (a body that ends short of it is cut off), or is chunked
  // without one. Pieces must stay valid until the next call.
  std::function<std::optional<std::string_view>(size_t sent)> stream;
  std::optional<size_t> streamLength;
};

// A certificate and its private key, both PEM files.
struct TlsCertificate {
  std::string certPath;
  std::string keyPath;
};

// Writes a throwaway self-signed certificate for 127.0.0.1 and "localhost"
// into `dir` with the openssl command. Empty when openssl is missing or fails.
std::optional<TlsCertificate> MakeSelfSignedCertificate(const std::string& dir);

// The same kind of certificate, valid only between two times written as
// openssl wants them ("20200101000000Z"): one that has expired or is not
// valid yet, and is otherwise as good as the one above.
std::optional<TlsCertificate> MakeCertificateValidBetween(const std::string& dir, const std::string& notBefore,
                                                          const std::string& notAfter);

// A throwaway root authority in `dir` and an intermediate it signs, both
// valid for decades around now.
struct CertificateAuthority {
  std::string dir;
  TlsCertificate root;
  TlsCertificate intermediate;
};
std::optional<CertificateAuthority> MakeCertificateAuthority(const std::string& dir);

// A certificate for 127.0.0.1 and "localhost" that the intermediate signs,
// valid between the two dates. Its certificate file holds the chain a server
// presents: the certificate, then the intermediate.
std::optional<TlsCertificate> IssueServerCertificate(const CertificateAuthority& ca, const std::string& name,
                                                     const std::string& notBefore, const std::string& notAfter);

class ScriptedServer {
 public:
  using Handler = std::function<Reply(const RecordedRequest&)>;

  // Plain HTTP on 127.0.0.1, a free port, serving on its own thread.
  ScriptedServer();
  // HTTPS with the given certificate.
  explicit ScriptedServer(const TlsCertificate& tls);
  // Stops and joins.
  ~ScriptedServer();
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  // "http://127.0.0.1:PORT" (or https for a TLS server).
  std::string url() const;
  int port() const { return port_; }

  // A fixed answer; replaces an earlier one for the same route.
  void On(const std::string& method, const std::string& path, int status, std::string body);
  void On(const std::string& method, const std::string& path, Handler handler);

  // Every request received, in order.
  std::vector<RecordedRequest> requests() const;
  // TCP connections accepted so far.
  size_t connections() const { return connections_.load(); }

 private:
  void Start();
  void Serve(const httplib::Request& request, httplib::Response& response);

  std::string scheme_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  std::atomic<size_t> connections_{0};

  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, Handler> routes_;
  std::vector<RecordedRequest> requests_;
};

// A redirect answer to `location` with the given 3xx status.
Reply Redirect(const std::string& location, int status = 302);

}  // namespace testsupport
