/*
 * Runs an httplib server on a loopback port, plain or over TLS. It answers every request from
 * handlers the test registers by method and exact path, records each request, and counts accepted
 * connections. The constructor binds, starts the accept loop on its own thread and waits until it
 * runs. On and requests() share routes_ and requests_ with the server's worker threads under one
 * mutex. The certificate helpers call the openssl command to make a self-signed certificate, a
 * root and intermediate authority, and leaf certificates with chosen validity dates.
 */
#include "support/scripted_server.h"

#include <fcntl.h>
#include <httplib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace testsupport {

namespace {

// Size of each server's worker pool. Kept-alive connections hold a worker each, so connections
// beyond this wait in the pool's queue until a worker is free.
constexpr size_t kWorkerThreads = 8;

// Hands accepted connections to a thread pool and counts them: the server
// enqueues exactly one task per accepted socket.
class CountingTaskQueue : public httplib::TaskQueue {
 public:
  explicit CountingTaskQueue(std::atomic<size_t>& count) : count_(count), pool_(kWorkerThreads) {}
  void enqueue(std::function<void()> task) override {
    // Counted when the connection is queued, so the count includes connections still waiting or
    // being served.
    ++count_;
    pool_.enqueue(std::move(task));
  }
  void shutdown() override { pool_.shutdown(); }

 private:
  std::atomic<size_t>& count_;
  httplib::ThreadPool pool_;
};

std::string Lower(std::string text) {
  // The cast to unsigned char keeps tolower defined for bytes above 127.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "scripted server: %s\n", what.c_str());
  // Aborts the whole test binary rather than failing a single test.
  std::abort();
}

bool RunQuietly(const std::vector<std::string>& argv) {
  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    int devnull = open("/dev/null", O_WRONLY);
    if (devnull >= 0) {
      dup2(devnull, STDOUT_FILENO);
      dup2(devnull, STDERR_FILENO);
    }
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    // execvp searches this process's PATH. While a FakeTools with kFakesOnly has replaced PATH,
    // openssl is not found and the certificate helpers return nullopt. An exec failure exits 127,
    // and only exit status 0 counts as success.
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

std::string RecordedRequest::Header(const std::string& lowerName) const {
  // Serve lowercases the keys, so lowerName must be lowercase too. A missing header gives "".
  auto it = headers.find(lowerName);
  return it == headers.end() ? std::string() : it->second;
}

bool RecordedRequest::HasHeader(const std::string& lowerName) const { return headers.count(lowerName) > 0; }

std::optional<TlsCertificate> MakeSelfSignedCertificate(const std::string& dir) {
  TlsCertificate tls{dir + "/cert.pem", dir + "/key.pem"};
  bool made = RunQuietly({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                          "-nodes", "-keyout", tls.keyPath, "-out", tls.certPath, "-days", "2", "-subj",
                          "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost"});
  if (!made) return std::nullopt;
  return tls;
}

namespace {

// "openssl req -x509" of this openssl version takes no start date; "openssl
// ca" does, and wants a configuration and a database of its own, one per
// directory.
std::string CaConfig(const std::string& dir) {
  const std::string config = dir + "/ca.cnf";
  // The config is written only when absent, so later calls in the same directory share one
  // database and one serial counter, which starts at 01. copy_extensions = copy carries each
  // request's -addext extensions into its certificate. unique_subject = no lets one directory sign
  // the same subject more than once.
  if (!std::ifstream(config)) {
    std::ofstream out(config);
    out << "[ca]\ndefault_ca = throwaway\n"
           "[throwaway]\ndatabase = "
        << dir << "/index.txt\nnew_certs_dir = " << dir << "\nserial = " << dir
        << "/serial\ndefault_md = sha256\npolicy = any\ncopy_extensions = copy\nunique_subject = no\n"
           "[any]\ncommonName = supplied\n";
    std::ofstream(dir + "/index.txt").flush();
    std::ofstream(dir + "/serial") << "01\n";
  }
  return config;
}

constexpr const char* kServerNames = "subjectAltName=IP:127.0.0.1,DNS:localhost";
constexpr const char* kAuthority = "basicConstraints=critical,CA:TRUE";

// A certificate with a new key in dir/NAME.pem and dir/NAME.key, signed by
// `issuer` or by itself, valid between the two dates.
std::optional<TlsCertificate> Issue(const std::string& dir, const std::string& name, const std::string& commonName,
                                    const std::vector<std::string>& extensions, const TlsCertificate* issuer,
                                    const std::string& notBefore, const std::string& notAfter) {
  const std::string config = CaConfig(dir);
  TlsCertificate made{dir + "/" + name + ".pem", dir + "/" + name + ".key"};
  const std::string request = dir + "/" + name + ".csr";
  std::vector<std::string> newRequest = {
      "openssl", "req",     "-new",       "-newkey", "ec",    "-pkeyopt", "ec_paramgen_curve:prime256v1",
      "-nodes",  "-keyout", made.keyPath, "-out",    request, "-subj",    "/CN=" + commonName};
  for (const auto& extension : extensions) newRequest.insert(newRequest.end(), {"-addext", extension});
  // -startdate and -enddate take the caller's strings as given, and -notext leaves only the PEM in
  // the output file.
  std::vector<std::string> sign = {"openssl", "ca",          "-batch",     "-config", config,     "-in",    request,
                                   "-out",    made.certPath, "-startdate", notBefore, "-enddate", notAfter, "-notext"};
  if (issuer != nullptr) {
    sign.insert(sign.end(), {"-cert", issuer->certPath, "-keyfile", issuer->keyPath});
  } else {
    // Without an issuer, the request is signed with its own new key.
    sign.insert(sign.end(), {"-selfsign", "-keyfile", made.keyPath});
  }
  if (!RunQuietly(newRequest) || !RunQuietly(sign)) return std::nullopt;
  return made;
}

// Validity bounds used for the root and intermediate. Only leaf certificates take their dates from
// the caller.
constexpr const char* kLongAgo = "20200101000000Z";
constexpr const char* kFarAhead = "20990101000000Z";

}  // namespace

std::optional<TlsCertificate> MakeCertificateValidBetween(const std::string& dir, const std::string& notBefore,
                                                          const std::string& notAfter) {
  // A self-signed server certificate is its own authority.
  return Issue(dir, "cert", "127.0.0.1", {kServerNames, kAuthority}, nullptr, notBefore, notAfter);
}

std::optional<CertificateAuthority> MakeCertificateAuthority(const std::string& dir) {
  const std::vector<std::string> authority = {kAuthority, "keyUsage=critical,keyCertSign,cRLSign"};
  // The root signs itself and then the intermediate, and both may sign certificates and revocation
  // lists.
  auto root = Issue(dir, "root", "Throwaway Root", authority, nullptr, kLongAgo, kFarAhead);
  if (!root) return std::nullopt;
  auto intermediate = Issue(dir, "intermediate", "Throwaway Intermediate", authority, &*root, kLongAgo, kFarAhead);
  if (!intermediate) return std::nullopt;
  return CertificateAuthority{dir, *root, *intermediate};
}

std::optional<TlsCertificate> IssueServerCertificate(const CertificateAuthority& ca, const std::string& name,
                                                     const std::string& notBefore, const std::string& notAfter) {
  auto leaf = Issue(ca.dir, name, "127.0.0.1", {kServerNames}, &ca.intermediate, notBefore, notAfter);
  if (!leaf) return std::nullopt;
  // The chain file holds the leaf followed by the intermediate, without the root, so a client must
  // already trust the root. The key stays the leaf's.
  TlsCertificate chain{ca.dir + "/" + name + "-chain.pem", leaf->keyPath};
  std::ofstream out(chain.certPath);
  out << std::ifstream(leaf->certPath).rdbuf() << std::ifstream(ca.intermediate.certPath).rdbuf();
  if (!out.flush()) return std::nullopt;
  return chain;
}

Reply Redirect(const std::string& location, int status) {
  Reply reply;
  reply.status = status;
  reply.contentType = "text/plain";
  reply.headers.emplace_back("Location", location);
  return reply;
}

ScriptedServer::ScriptedServer() : scheme_("http"), server_(std::make_unique<httplib::Server>()) { Start(); }

ScriptedServer::ScriptedServer(const TlsCertificate& tls)
    : scheme_("https"), server_(std::make_unique<httplib::SSLServer>(tls.certPath.c_str(), tls.keyPath.c_str())) {
  // A certificate or key that httplib cannot load aborts at construction.
  if (!server_->is_valid()) Die("cannot load certificate " + tls.certPath);
  Start();
}

ScriptedServer::~ScriptedServer() {
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

void ScriptedServer::Start() {
  // httplib calls this factory to get the queue that runs connections, and that queue counts into
  // connections_.
  server_->new_task_queue = [this] { return new CountingTaskQueue(connections_); };
  // Clients under test keep their connection for many requests; a short
  // idle limit keeps the shutdown of a test quick.
  server_->set_keep_alive_max_count(100000);
  server_->set_keep_alive_timeout(2);
  // httplib writes headers and body separately; with Nagle's algorithm
  // each answer would wait for the client's delayed acknowledgement.
  server_->set_tcp_nodelay(true);
  auto serve = [this](const httplib::Request& request, httplib::Response& response) { Serve(request, response); };
  const std::string any = ".*";
  // Each listed method is registered with the pattern .*, so all its requests reach Serve, which
  // routes by exact method and path. Methods not listed here never reach Serve.
  server_->Get(any, serve);
  server_->Post(any, serve);
  server_->Put(any, serve);
  server_->Patch(any, serve);
  server_->Delete(any, serve);
  server_->Options(any, serve);

  // A port of 0 or below means binding failed, which aborts.
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) Die("cannot bind to 127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() is a no-op until the accept loop runs, so a server destroyed
  // right away would otherwise never return from the join.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!server_->is_running()) {
    if (std::chrono::steady_clock::now() > deadline) Die("server did not start");
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

std::string ScriptedServer::url() const { return scheme_ + "://127.0.0.1:" + std::to_string(port_); }

void ScriptedServer::On(const std::string& method, const std::string& path, int status, std::string body) {
  // The body is captured once and copied into every reply.
  On(method, path, [status, body = std::move(body)](const RecordedRequest&) {
    Reply reply;
    reply.status = status;
    reply.body = body;
    return reply;
  });
}

void ScriptedServer::On(const std::string& method, const std::string& path, Handler handler) {
  std::lock_guard lock(mutex_);
  // Registering the same method and path again replaces the earlier handler.
  routes_[{method, path}] = std::move(handler);
}

std::vector<RecordedRequest> ScriptedServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void ScriptedServer::Serve(const httplib::Request& request, httplib::Response& response) {
  RecordedRequest recorded;
  recorded.method = request.method;
  recorded.path = request.path;
  recorded.body = request.body;
  recorded.remotePort = request.remote_port;
  for (const auto& [name, value] : request.headers) {
    std::string lower = Lower(name);
    // httplib files the socket addresses among the headers.
    if (lower == "remote_addr" || lower == "remote_port" || lower == "local_addr" || lower == "local_port") continue;
    recorded.headers.emplace(std::move(lower), value);
  }

  Handler handler;
  {
    std::lock_guard lock(mutex_);
    // The request is recorded before its handler runs. The handler is copied out under the lock
    // and called outside it, so a handler may call On or requests() without deadlocking.
    requests_.push_back(recorded);
    auto it = routes_.find({request.method, request.path});
    if (it != routes_.end()) handler = it->second;
  }
  Reply reply;
  if (handler) {
    reply = handler(recorded);
  } else {
    // An unregistered method and path pair gets 404 with a JSON error body.
    reply.status = 404;
    reply.body = R"({"error":"not found"})";
  }
  response.status = reply.status;
  for (const auto& [name, value] : reply.headers) response.set_header(name, value);
  // A stream with a known length is sent with that Content-Length. Returning false on a nullopt or
  // empty piece ends the body short. For example, CutShortReply("abc", 10) writes abc at offset 0,
  // gets nullopt at offset 3, and the connection closes after 3 of 10 bytes.
  if (reply.stream && reply.streamLength) {
    response.set_content_provider(*reply.streamLength, reply.contentType,
                                  [stream = reply.stream](size_t offset, size_t length, httplib::DataSink& sink) {
                                    // Ending short of the announced length closes the connection.
                                    auto piece = stream(offset);
                                    if (!piece || piece->empty()) return false;
                                    // Writes no more than the length httplib asked for in this
                                    // call.
                                    return sink.write(piece->data(), std::min(piece->size(), length));
                                  });
    return;
  }
  if (reply.stream) {
    response.set_chunked_content_provider(reply.contentType,
                                          [stream = reply.stream](size_t offset, httplib::DataSink& sink) {
                                            auto piece = stream(offset);
                                            if (!piece) return false;
                                            // Without a length the answer is chunked. An empty
                                            // piece sends the final chunk, while nullopt aborts
                                            // before it.
                                            if (piece->empty()) {
                                              sink.done();
                                              return true;
                                            }
                                            return sink.write(piece->data(), piece->size());
                                          });
    return;
  }
  if (reply.bodyDelay.count() == 0) {
    response.set_content(reply.body, reply.contentType);
    return;
  }
  response.set_content_provider(
      reply.body.size(), reply.contentType,
      [body = reply.body, delay = reply.bodyDelay](size_t offset, size_t, httplib::DataSink& sink) {
        // The delay happens once, before the first body write. Later calls continue from the
        // offset already sent.
        if (offset == 0) std::this_thread::sleep_for(delay);
        return sink.write(body.data() + offset, body.size() - offset);
      });
}

}  // namespace testsupport
