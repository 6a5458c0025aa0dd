#include "jsonutil/decode.h"

#include "base/strings.h"

namespace jsonutil {

bool FoldEquals(std::string_view key, std::string_view name) {
  size_t i = 0;
  for (char want : name) {
    if (i >= key.size()) return false;
    base::Rune r = base::DecodeRune(key.substr(i));
    i += r.size;
    int32_t got = r.value;
    if (got >= 'A' && got <= 'Z') got += 'a' - 'A';
    const int32_t lower = (want >= 'A' && want <= 'Z') ? want + ('a' - 'A') : want;
    if (got == lower) continue;
    if (lower == 'k' && got == 0x212A) continue;
    if (lower == 's' && got == 0x017F) continue;
    return false;
  }
  return i == key.size();
}

DecodeResult DecodeValue(const Value& value, int64_t& out) {
  switch (value.kind) {
    case Value::Kind::Null:
      return std::nullopt;
    case Value::Kind::Integer:
      out = value.integer;
      return std::nullopt;
    case Value::Kind::OutOfRange:
    case Value::Kind::Float:
      return DecodeError{"number " + value.text, "integer", ""};
    default:
      return Mismatch(value, "integer");
  }
}

DecodeResult DecodeValue(const Value& value, std::string& out) {
  if (value.kind == Value::Kind::Null) return std::nullopt;
  if (value.kind != Value::Kind::String) return Mismatch(value, "string");
  out = value.text;
  return std::nullopt;
}

DecodeResult DecodeValue(const Value& value, bool& out) {
  if (value.kind == Value::Kind::Null) return std::nullopt;
  if (value.kind != Value::Kind::Bool) return Mismatch(value, "boolean");
  out = value.boolean;
  return std::nullopt;
}

DecodeResult DecodeValue(const Value& value, std::map<std::string, int64_t>& out) {
  if (value.kind == Value::Kind::Null) {
    out.clear();
    return std::nullopt;
  }
  if (value.kind != Value::Kind::Object) return Mismatch(value, "object");
  for (const auto& [key, member] : value.members) {
    int64_t number = 0;
    if (auto error = DecodeValue(member, number)) return InPath(std::move(error), key);
    out[key] = number;
  }
  return std::nullopt;
}

base::Error ToError(const DecodeError& error) {
  std::string message = "json: cannot decode " + error.found + " into ";
  message += error.path.empty() ? std::string("value") : "\"" + error.path + "\"";
  message += " of type " + error.expected;
  return base::Error(std::move(message));
}

}  // namespace jsonutil
