/*
 * Turns failures into user messages: Error::System joins an operation, an optional path and
 * lower-cased strerror text and records the errno, which errnum then finds through the cause
 * chain.
 */
#include "base/error.h"

#include <cctype>
#include <cerrno>
#include <cstring>

namespace base {

std::string ErrnoText(int errnum) {
  std::string text = std::strerror(errnum);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

Error Error::System(std::string_view op, std::string_view path, int errnum) {
  std::string message(op);
  if (!path.empty()) {
    message += ' ';
    message += path;
  }
  message += ": ";
  message += ErrnoText(errnum);
  Error error(std::move(message));
  error.errnum_ = errnum;
  return error;
}

// Returns the first nonzero errno from this error down through its causes; only System sets one.
int Error::errnum() const {
  for (const Error* e = this; e != nullptr; e = e->cause()) {
    if (e->errnum_ != 0) return e->errnum_;
  }
  return 0;
}

bool Error::IsNotFound() const { return errnum() == ENOENT; }

}  // namespace base
