// Error values: a message for the user and, when one error wraps another,
// the cause. Every fallible function returns Result<T> or Status.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace base {

class Error {
 public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)) {}
  // `message` is the whole text the user reads, the cause's text included
  // where it matters; `cause` is kept for callers that look down the chain
  // (IsNotFound, tests) and is never printed on its own.
  Error(std::string message, Error cause)
      : message_(std::move(message)), cause_(std::make_shared<const Error>(std::move(cause))) {}

  // A failed system call in the platform's usual form, "open /x: permission denied".
  static Error System(std::string_view op, std::string_view path, int errnum);

  const std::string& message() const { return message_; }
  const Error* cause() const { return cause_.get(); }
  // The errno of the system call at the root of the chain, 0 if none.
  int errnum() const;
  bool IsNotFound() const;

 private:
  std::string message_;
  std::shared_ptr<const Error> cause_;
  int errnum_ = 0;
};

template <typename T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(std::string message) { return std::unexpected(Error(std::move(message))); }
inline std::unexpected<Error> Fail(Error error) { return std::unexpected(std::move(error)); }

// strerror text in lower case, as system errors read inside our messages.
std::string ErrnoText(int errnum);

}  // namespace base
