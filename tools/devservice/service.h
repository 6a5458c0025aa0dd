// The customer API on top of the store: routes, authorisation, answers,
// the request log and the profile hook.
#pragma once

#include <functional>
#include <mutex>
#include <string>

#include "options.h"
#include "render.h"
#include "store.h"

namespace httplib {
class Server;
struct Request;
}  // namespace httplib

namespace devservice {

// Receives one finished log line at a time, from any worker thread.
using LogSink = std::function<void(const std::string& line)>;

class Service {
 public:
  // The store holds the demo account and the nodes the options describe.
  Service(const Options& options, LogSink log);

  // Adds the routes, the error answers and the request log to `server`.
  void Install(httplib::Server& server);

  Store& store() { return store_; }

 private:
  Reply<Account> Authorize(const httplib::Request& request) const;
  // Runs the hook for a new profile; a failure discards the profile.
  Reply<void> AnnounceProfile(const ProfileGrant& grant);

  Store store_;
  TunnelSettings tunnel_;
  bool omitTunnelProfile_;
  std::string hookProgram_;
  LogSink log_;
  // The node list never changes, so its answer is rendered once.
  std::string nodesBody_;
  // Profile requests run one at a time, so that a request for a profile
  // whose hook is still running waits for its outcome.
  std::mutex profileRequests_;
};

}  // namespace devservice
