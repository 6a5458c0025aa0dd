// An owned file descriptor: closed once, on every way out.
#pragma once

#include <unistd.h>

#include <utility>

namespace fsutil {

class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
      (void)Close();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() { (void)Close(); }

  // -1 when none is held.
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

  // Closes now and returns what close returned (0, or -1 with errno set): a
  // file system may report a failed write only here. Closing nothing is 0.
  int Close() {
    if (fd_ < 0) return 0;
    return ::close(std::exchange(fd_, -1));
  }

 private:
  int fd_ = -1;
};

}  // namespace fsutil
