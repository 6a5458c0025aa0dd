/*
 * Builds a compact, flat JSON object: Text and Integer store each value already encoded under its
 * key, replacing any earlier value, and Encode joins them in key order.
 */
#include "api/request_body.h"

#include "jsonutil/encode.h"

namespace api {

RequestBody& RequestBody::Text(std::string_view key, std::string_view value) {
  std::string encoded;
  jsonutil::AppendString(encoded, value);
  members_.insert_or_assign(std::string(key), std::move(encoded));
  return *this;
}

RequestBody& RequestBody::Integer(std::string_view key, int64_t value) {
  members_.insert_or_assign(std::string(key), std::to_string(value));
  return *this;
}

std::string RequestBody::Encode() const {
  std::string out = "{";
  for (const auto& [key, value] : members_) {
    // A size above 1 means a member has already been written.
    if (out.size() > 1) out += ',';
    jsonutil::AppendString(out, key);
    out += ':';
    out += value;
  }
  out += '}';
  return out;
}

}  // namespace api
