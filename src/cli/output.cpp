/*
 * Buffers what is written to a descriptor in a fixed array and writes it out through
 * fsutil::WriteAll when the array fills, on Flush or on destruction. The first write error is kept
 * and returned by every later Flush.
 */
#include "cli/output.h"

#include <unistd.h>

#include <string_view>

#include "fsutil/fsutil.h"

namespace cli {

Output::Buffer::Buffer(int fd, std::string name) : fd_(fd), name_(std::move(name)) {
  setp(bytes_.data(), bytes_.data() + bytes_.size());
}

base::Status Output::Buffer::Flush() {
  const std::string_view pending(pbase(), static_cast<size_t>(pptr() - pbase()));
  setp(bytes_.data(), bytes_.data() + bytes_.size());
  // Once an error is kept, later output is dropped, not retried.
  if (!error_ && !pending.empty()) {
    if (auto written = fsutil::WriteAll(fd_, pending, name_); !written) error_ = written.error();
  }
  if (error_) return base::Fail(*error_);
  return {};
}

Output::Buffer::int_type Output::Buffer::overflow(int_type ch) {
  // Reached when the array is full; after emptying it, the character that did not fit goes first
  // into the emptied array.
  if (!Flush()) return traits_type::eof();
  if (!traits_type::eq_int_type(ch, traits_type::eof())) {
    *pptr() = traits_type::to_char_type(ch);
    pbump(1);
  }
  return traits_type::not_eof(ch);
}

int Output::Buffer::sync() { return Flush() ? 0 : -1; }

Output::Output(int fd, std::string name)
    : buffer_(fd, std::move(name)), stream_(&buffer_), terminal_(::isatty(fd) == 1) {}

Output::~Output() { (void)buffer_.Flush(); }

base::Status Output::Flush() {
  stream_.flush();
  return buffer_.Flush();
}

}  // namespace cli
