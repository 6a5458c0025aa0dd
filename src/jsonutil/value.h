// A JSON document tree that keeps every member of an object in document
// order, duplicates included, so that decoding can apply "a later member
// wins" and case-insensitive key matching exactly.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace jsonutil {

struct Member;

struct Value {
  enum class Kind { Null, Bool, Integer, OutOfRange, Float, String, Array, Object };

  Kind kind = Kind::Null;
  bool boolean = false;
  int64_t integer = 0;
  // The string's value, or the source text of a number that is not an int64.
  std::string text;
  // Array elements (empty keys) or object members, in document order.
  std::vector<Member> members;
};

// A named struct rather than std::pair: a pair may not be instantiated while
// Value is still incomplete, a vector of a declared struct may.
struct Member {
  std::string key;
  Value value;
};

// Parses one JSON value; white space may surround it, nothing else may.
// An empty input fails with "unexpected end of JSON input".
base::Result<Value> Parse(std::string_view text);

// Strings in JSON text with invalid UTF-8 or unpaired surrogate escapes,
// rewritten with U+FFFD in their place (as Go's decoder reads them); nullopt
// when the text needs no change.
std::optional<std::string> RepairStrings(std::string_view text);

// The JSON type name used in decoding errors: "string", "number", ...
std::string_view KindName(Value::Kind kind);

}  // namespace jsonutil
