// Answers of a misbehaving service for tests of the client and of the
// program: too large to hold, cut short, compressed to expand past any
// bound, or no answer at all.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "scripted_server.h"

namespace testsupport {

// `size` bytes of filler, announced as the Content-Length or chunked, made
// while they are sent so that no size costs the server more than a
// megabyte. When given, `sent` follows how far the server got; the server
// may still be writing after the client has given up.
Reply HugeReply(size_t size, bool announced, std::shared_ptr<std::atomic<size_t>> sent = nullptr);

// A gzip-encoded answer that expands to `size` bytes of 'x' and is about 160
// times smaller.
Reply GzipBombReply(size_t size);

// `sent` goes out, then the connection drops: short of `announced` bytes
// promised by the Content-Length, or before the last chunk without one.
Reply CutShortReply(std::string sent, std::optional<size_t> announced);

// A loopback server that writes whatever `serve` writes on each connection
// it accepts, one connection at a time: for answers that no HTTP server
// library would send, such as headers without end. `serve` gets the socket
// once the request's headers have been read, and should stop when a write
// fails.
class RawServer {
 public:
  explicit RawServer(std::function<void(int fd)> serve);
  // Stops accepting and joins, after a `serve` still running has finished;
  // its writes fail once the client has read nothing for two seconds.
  ~RawServer();
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A loopback port whose connections the kernel completes but nobody reads
// or answers.
class SilentListener {
 public:
  SilentListener();
  ~SilentListener();
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;

  // 0 when no port could be had.
  int port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace testsupport
