#include "hostile_answers.h"

#include <netinet/in.h>
#include <sys/socket.h>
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

Reply HugeReply(size_t size, bool announced, std::atomic<size_t>* sent) {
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

SilentListener::SilentListener() {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(fd_, 8) == 0 &&
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port_ = ntohs(address.sin_port);
  }
}

SilentListener::~SilentListener() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace testsupport
