// The JSON objects the client sends: flat, compact, members in ascending
// byte order of their keys.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace api {

class RequestBody {
 public:
  RequestBody& Text(std::string_view key, std::string_view value);
  RequestBody& Integer(std::string_view key, int64_t value);
  std::string Encode() const;

 private:
  // Key to encoded value; std::map keeps the keys in byte order.
  std::map<std::string, std::string, std::less<>> members_;
};

}  // namespace api
