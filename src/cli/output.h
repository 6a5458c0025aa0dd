// The program's standard output and standard error as the handlers write
// to them.
#pragma once

#include <array>
#include <optional>
#include <ostream>
#include <streambuf>
#include <string>

#include "base/error.h"

namespace cli {

// One output stream over a file descriptor. It keeps the error of the first
// write that failed, which an iostream would reduce to a bad bit, and knows
// whether a terminal shows it; that is asked once, when it is made.
class Output {
 public:
  // `name` names the stream in a write error ("write /dev/stdout: no space
  // left on device").
  Output(int fd, std::string name);
  ~Output();
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  std::ostream& stream() { return stream_; }
  bool terminal() const { return terminal_; }

  // Writes out what is buffered; the error of the first write that failed.
  // After a failure everything written is dropped.
  base::Status Flush();

 private:
  class Buffer : public std::streambuf {
   public:
    Buffer(int fd, std::string name);
    base::Status Flush();

   protected:
    int_type overflow(int_type ch) override;
    int sync() override;

   private:
    int fd_;
    std::string name_;
    std::array<char, 4096> bytes_{};
    std::optional<base::Error> error_;
  };

  Buffer buffer_;
  std::ostream stream_;
  const bool terminal_;
};

}  // namespace cli
