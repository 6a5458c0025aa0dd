// quorvel-devservice: a local server of the customer API for development
// and tests. It prints where it listens, then one line per request.
#include <httplib.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "options.h"
#include "service.h"

namespace {

// Lines from the worker threads must not interleave, and whoever reads our
// output through a pipe must see each line at once.
void PrintLine(const std::string& line) {
  static std::mutex mu;
  std::lock_guard lock(mu);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

int Fail(const std::string& message) {
  std::fprintf(stderr, "quorvel-devservice: %s\n", message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  auto options = devservice::ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
  if (!options) {
    std::fprintf(stderr, "quorvel-devservice: %s\nRun quorvel-devservice --help for the options.\n",
                 options.error().message().c_str());
    return 2;
  }
  if (options->help) {
    std::fputs(devservice::UsageText().c_str(), stdout);
    return 0;
  }
  if (!options->onProfileCreated.empty() && access(options->onProfileCreated.c_str(), X_OK) != 0) {
    return Fail("cannot run the profile hook " + options->onProfileCreated);
  }

  // Before any thread exists: the stop signals are blocked everywhere and
  // taken by one waiting thread, and a client that hangs up mid-answer
  // must not end the process.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  const bool tls = !options->tlsCert.empty();
  std::unique_ptr<httplib::Server> server;
  if (tls) {
    server = std::make_unique<httplib::SSLServer>(options->tlsCert.c_str(), options->tlsKey.c_str());
  } else {
    server = std::make_unique<httplib::Server>();
  }
  // Headers and body go out in two writes; without TCP_NODELAY the body
  // waits for the client's delayed acknowledgement on a reused connection.
  server->set_tcp_nodelay(true);
  // Clients keep one connection for all the requests of a command; the
  // library's default would close it after five.
  server->set_keep_alive_max_count(100000);
  if (!server->is_valid()) {
    return Fail("cannot load the TLS certificate " + options->tlsCert + " or key " + options->tlsKey);
  }

  // SO_REUSEADDR for quick restarts, but not the library's default
  // SO_REUSEPORT: a second service on a taken port must fail, not quietly
  // share the port with the first.
  server->set_socket_options([](int socket) {
    const int yes = 1;
    setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });

  devservice::Service service(*options, PrintLine);
  service.Install(*server);

  devservice::HostPort address = options->listen;
  if (address.port == 0) {
    address.port = server->bind_to_any_port(address.host);
    if (address.port < 0) return Fail("cannot listen on " + devservice::FormatHostPort(options->listen));
  } else if (!server->bind_to_port(address.host, address.port)) {
    return Fail("cannot listen on " + devservice::FormatHostPort(address));
  }
  PrintLine(std::string("listening on ") + (tls ? "https://" : "http://") + devservice::FormatHostPort(address));
  PrintLine("demo account: " + options->email);
  PrintLine("demo password: " + options->password);

  std::atomic<bool> serving = true;
  std::thread stopper([&] {
    int signalNumber = 0;
    sigwait(&stopSignals, &signalNumber);
    // A signal may come before the accept loop runs, when stop() would
    // find nothing to stop yet.
    while (serving && !server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (serving) server->stop();
  });
  const bool clean = server->listen_after_bind();
  serving = false;
  // Wakes the stopper when the server ended on its own; once the stopper
  // is gone the signal just stays pending.
  kill(getpid(), SIGTERM);
  stopper.join();
  return clean ? 0 : 1;
}
