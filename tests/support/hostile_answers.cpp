#include "hostile_answers.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>

namespace testsupport {

namespace {

std::string_view Filler() {
  static const std::string filler(size_t{1} << 20, 'x');
  return filler;
}

uint32_t Crc32OfRepeatedByte(unsigned char byte, size_t count) {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[i] = c;
  }
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < count; ++i) crc = table[(crc ^ byte) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

// One deflate block of fixed Huffman codes: a literal, then matches of 258
// bytes at distance 1, each 13 bits long.
std::string GzipOfRepeatedByte(unsigned char byte, size_t size) {
  std::string out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10);
  uint64_t bits = 0;
  int count = 0;
  auto put = [&](uint32_t value, int width) {
    bits |= uint64_t{value} << count;
    count += width;
    for (; count >= 8; count -= 8, bits >>= 8) out.push_back(static_cast<char>(bits & 0xFF));
  };
  // Huffman codes go out most significant bit first, every other field the
  // other way round.
  auto putCode = [&](uint32_t code, int width) {
    uint32_t reversed = 0;
    for (int i = 0; i < width; ++i) reversed |= ((code >> i) & 1u) << (width - 1 - i);
    put(reversed, width);
  };
  auto putLiteral = [&] {
    if (byte < 144) {
      putCode(0x30u + byte, 8);
    } else {
      putCode(0x190u + (byte - 144u), 9);
    }
  };
  put(1, 1);  // the last block
  put(1, 2);  // fixed codes
  size_t left = size;
  if (left > 0) {
    putLiteral();
    --left;
  }
  for (; left >= 258; left -= 258) {
    putCode(0xC5, 8);  // length 258
    putCode(0, 5);     // distance 1
  }
  for (; left > 0; --left) putLiteral();
  putCode(0, 7);  // end of block
  if (count > 0) put(0, 8 - count);
  for (uint32_t word : {Crc32OfRepeatedByte(byte, size), static_cast<uint32_t>(size)}) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((word >> (8 * i)) & 0xFF));
  }
  return out;
}

}  // namespace

Reply HugeReply(size_t size, bool announced, std::shared_ptr<std::atomic<size_t>> sent) {
  Reply reply;
  // A type that the server would compress would cost it more time than
  // the client spends reading.
  reply.contentType = "application/octet-stream";
  if (announced) reply.streamLength = size;
  reply.stream = [size, sent](size_t offset) -> std::optional<std::string_view> {
    if (sent != nullptr) *sent = offset;
    return Filler().substr(0, std::min(Filler().size(), size - offset));
  };
  return reply;
}

Reply GzipBombReply(size_t size) {
  Reply reply;
  reply.body = GzipOfRepeatedByte('x', size);
  reply.contentType = "application/octet-stream";
  reply.headers.emplace_back("Content-Encoding", "gzip");
  return reply;
}

Reply CutShortReply(std::string sent, std::optional<size_t> announced) {
  Reply reply;
  reply.streamLength = announced;
  reply.stream =
      [sent = std::make_shared<const std::string>(std::move(sent))](size_t offset) -> std::optional<std::string_view> {
    if (offset == 0) return *sent;
    return std::nullopt;
  };
  return reply;
}

namespace {

// A listening socket on a free loopback port; -1 on failure.
int ListenOnLoopback(int& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(fd, 8) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
    return fd;
  }
  if (fd >= 0) ::close(fd);
  return -1;
}

}  // namespace

RawServer::RawServer(std::function<void(int fd)> serve) {
  fd_ = ListenOnLoopback(port_);
  if (fd_ < 0) return;
  thread_ = std::thread([this, serve = std::move(serve)] {
    while (!stop_) {
      pollfd ready{fd_, POLLIN, 0};
      if (::poll(&ready, 1, 20) <= 0) continue;
      const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      // A client that stops reading must not keep the destructor waiting.
      const timeval patience{2, 0};
      ::setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience);
      // The request's headers, read up to their blank line.
      std::string request;
      char buffer[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        request.append(buffer, static_cast<size_t>(n));
      }
      serve(client);
      ::close(client);
    }
  });
}

RawServer::~RawServer() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (fd_ >= 0) ::close(fd_);
}

SilentListener::SilentListener() { fd_ = ListenOnLoopback(port_); }

SilentListener::~SilentListener() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace testsupport
