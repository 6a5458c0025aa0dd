// Declarative decoding of JSON into plain records.
//
// Each record type has one table of fields (key and member pointer). The
// rules, the same at every depth: members are matched by key, an exact
// match first and otherwise ignoring letter case; they apply in document
// order, so a later member wins; unknown members are ignored; null leaves a
// plain field as it is and resets an optional field, list or mapping;
// integers must be JSON integers inside int64; any other type mismatch fails
// the whole decode. The whole body is parsed before any field is filled.
//
//   template <> struct jsonutil::Fields<Node> {
//     static const jsonutil::FieldTable<Node>& Table() {
//       static const jsonutil::FieldTable<Node> table = {
//           jsonutil::Field("id", &Node::ID), jsonutil::Field("name", &Node::Name)};
//       return table;
//     }
//   };
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "jsonutil/value.h"

namespace jsonutil {

// A type mismatch with the dotted key path where it happened.
struct DecodeError {
  std::string found;
  std::string expected;
  std::string path;
};
using DecodeResult = std::optional<DecodeError>;

template <typename T>
struct FieldEntry {
  std::string_view key;
  std::function<DecodeResult(const Value&, T&)> decode;
};
template <typename T>
using FieldTable = std::vector<FieldEntry<T>>;

// Specialised for every record type with its table.
template <typename T>
struct Fields;

// Whether `key` matches the field key `name` when letter case is ignored
// (with the Kelvin sign and the long s folding to "k" and "s").
bool FoldEquals(std::string_view key, std::string_view name);

DecodeResult DecodeValue(const Value& value, int64_t& out);
DecodeResult DecodeValue(const Value& value, std::string& out);
DecodeResult DecodeValue(const Value& value, bool& out);
DecodeResult DecodeValue(const Value& value, std::map<std::string, int64_t>& out);

template <typename T>
DecodeResult DecodeValue(const Value& value, std::vector<T>& out);
template <typename T>
DecodeResult DecodeValue(const Value& value, std::optional<T>& out);
template <typename T, typename = decltype(Fields<T>::Table())>
DecodeResult DecodeValue(const Value& value, T& out);

inline DecodeResult Mismatch(const Value& value, std::string_view expected) {
  return DecodeError{std::string(KindName(value.kind)), std::string(expected), ""};
}

inline DecodeResult InPath(DecodeResult result, std::string_view key) {
  if (result) result->path = result->path.empty() ? std::string(key) : std::string(key) + "." + result->path;
  return result;
}

template <typename T>
DecodeResult DecodeValue(const Value& value, std::vector<T>& out) {
  if (value.kind == Value::Kind::Null) {
    out.clear();
    return std::nullopt;
  }
  if (value.kind != Value::Kind::Array) return Mismatch(value, "array");
  out.clear();
  out.reserve(value.members.size());
  for (const auto& [unused_key, element] : value.members) {
    (void)unused_key;
    out.emplace_back();
    if (auto error = DecodeValue(element, out.back())) return error;
  }
  return std::nullopt;
}

template <typename T>
DecodeResult DecodeValue(const Value& value, std::optional<T>& out) {
  if (value.kind == Value::Kind::Null) {
    out.reset();
    return std::nullopt;
  }
  if (!out) out.emplace();
  return DecodeValue(value, *out);
}

template <typename T, typename>
DecodeResult DecodeValue(const Value& value, T& out) {
  if (value.kind == Value::Kind::Null) return std::nullopt;
  if (value.kind != Value::Kind::Object) return Mismatch(value, "object");
  const FieldTable<T>& table = Fields<T>::Table();
  for (const auto& [key, member] : value.members) {
    const FieldEntry<T>* match = nullptr;
    for (const auto& entry : table) {
      if (entry.key == key) {
        match = &entry;
        break;
      }
    }
    if (match == nullptr) {
      for (const auto& entry : table) {
        if (FoldEquals(key, entry.key)) {
          match = &entry;
          break;
        }
      }
    }
    if (match == nullptr) continue;
    if (auto error = match->decode(member, out)) return InPath(std::move(error), match->key);
  }
  return std::nullopt;
}

template <typename T, typename M>
FieldEntry<T> Field(std::string_view key, M T::*member) {
  return {key, [member](const Value& value, T& record) { return DecodeValue(value, record.*member); }};
}

base::Error ToError(const DecodeError& error);

// Parses `body` and decodes it into a fresh record.
template <typename T>
base::Result<T> Decode(std::string_view body) {
  auto tree = Parse(body);
  if (!tree) return base::Fail(tree.error());
  T record{};
  if (auto error = DecodeValue(*tree, record)) return base::Fail(ToError(*error));
  return record;
}

// Decodes `body` over the values already in `record` (defaults survive
// members that are missing or null).
template <typename T>
base::Status DecodeInto(std::string_view body, T& record) {
  auto tree = Parse(body);
  if (!tree) return base::Fail(tree.error());
  T decoded = record;
  if (auto error = DecodeValue(*tree, decoded)) return base::Fail(ToError(*error));
  record = std::move(decoded);
  return {};
}

}  // namespace jsonutil
