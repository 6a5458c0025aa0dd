// A one-pass JSON reader: it checks the text and hands each value to an
// Events receiver as it goes, in document order, so that a receiver can
// fill its records directly and keep nothing it does not need.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace jsonutil {

enum class Kind { Null, Bool, Integer, OutOfRange, Float, String, Array, Object };

// A value other than an array or an object.
struct Scalar {
  Kind kind = Kind::Null;
  bool boolean = false;
  int64_t integer = 0;
  // The string's value, or the source text of a number that is not an
  // int64. The receiver may move from it.
  std::string& text;
};

// Receives the parts of one JSON value. Members arrive as Key followed by
// their value; End closes the innermost open array or object. A receiver
// cannot stop the reading: the whole text is checked whatever it makes of
// the values.
class Events {
 public:
  virtual ~Events() = default;
  virtual void Value(Scalar& value) = 0;
  virtual void StartObject() = 0;
  virtual void Key(std::string& key) = 0;
  virtual void StartArray() = 0;
  virtual void End() = 0;
  // Everything received so far is void: the text is read once more from the
  // start.
  virtual void Restart() = 0;
};

// Reads one JSON value; white space may surround it, nothing else may. An
// empty input fails with "unexpected end of JSON input". Events may have
// arrived before a failure.
base::Status Read(std::string_view text, Events& events);

// Strings in JSON text with invalid UTF-8 or unpaired surrogate escapes,
// rewritten with U+FFFD in their place: each byte that starts no valid
// sequence, and each lone surrogate escape, becomes one U+FFFD. nullopt
// when the text needs no change.
std::optional<std::string> RepairStrings(std::string_view text);

// The JSON type name used in decoding errors: "string", "number", ...
std::string_view KindName(Kind kind);

}  // namespace jsonutil
