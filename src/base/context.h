// The command deadline that bounds requests to the service. Only the API
// client honours it; outside programs run without one.
#pragma once

#include <chrono>
#include <optional>

namespace base {

class Context {
 public:
  using Clock = std::chrono::steady_clock;

  // A context that never expires.
  Context() = default;
  static Context WithTimeout(Clock::duration timeout) { return Context(Clock::now() + timeout); }
  static Context WithDeadline(Clock::time_point deadline) { return Context(deadline); }

  const std::optional<Clock::time_point>& deadline() const { return deadline_; }
  bool Expired() const { return deadline_ && Clock::now() >= *deadline_; }

 private:
  explicit Context(Clock::time_point deadline) : deadline_(deadline) {}
  std::optional<Clock::time_point> deadline_;
};

}  // namespace base
