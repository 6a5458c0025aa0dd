// Declarative decoding of JSON into plain records, in one pass over the
// text: each value goes straight into the field it fills, and nothing else
// is kept.
//
// Each record type has one table of fields (key and member pointer). The
// rules, the same at every depth: members are matched by key, an exact
// match first and otherwise ignoring letter case; they apply in document
// order, so a later member wins; unknown members are skipped; null leaves a
// plain field as it is and resets an optional field, list or mapping;
// integers must be JSON integers inside int64; any other type mismatch fails
// the whole decode. The whole text is checked: a syntax error anywhere is
// the error even when a type mismatch comes before it.
//
//   template <> struct jsonutil::Fields<Node> {
//     static const jsonutil::FieldTable<Node>& Table() {
//       static const jsonutil::FieldTable<Node> table = {
//           jsonutil::Field("id", &Node::ID), jsonutil::Field("name", &Node::Name)};
//       return table;
//     }
//   };
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/prefault.h"
#include "jsonutil/reader.h"

namespace jsonutil {

// A type mismatch with the dotted key path where it happened.
struct DecodeError {
  std::string found;
  std::string expected;
  std::string path;
};
using DecodeResult = std::optional<DecodeError>;

struct Target;

// An array or object being filled: how each of its parts is received.
struct Container {
  void* object = nullptr;
  // Arrays: the target of the next element.
  Target (*element)(void* object) = nullptr;
  // Objects: the target of the member named `key`, and in `segment` the
  // name of the member in error paths; a target without ops skips it.
  Target (*member)(void* object, std::string& key, std::string_view& segment) = nullptr;
  // Called when the container ends, to finish what it gathered.
  void (*close)(void* object) = nullptr;
  // What `object` points to when the container made it itself.
  std::shared_ptr<void> state;
};

// How a value of one C++ type is filled; one constant table per type.
struct TargetOps {
  DecodeResult (*scalar)(void* object, Scalar& value);
  // An array or an object opens for the object: `into` is set up to
  // receive its parts, unless the type does not take one.
  DecodeResult (*open)(void* object, Kind kind, Container& into);
};

// Where one value goes.
struct Target {
  const TargetOps* ops = nullptr;
  void* object = nullptr;
};

template <typename T>
struct FieldEntry {
  std::string_view key;
  std::function<Target(T&)> target;
};
template <typename T>
using FieldTable = std::vector<FieldEntry<T>>;

// Specialised for every record type with its table.
template <typename T>
struct Fields;

// Whether `key` matches the field key `name` when letter case is ignored
// (with the Kelvin sign and the long s folding to "k" and "s").
bool FoldEquals(std::string_view key, std::string_view name);

inline DecodeResult Mismatch(Kind found, std::string_view expected) {
  return DecodeError{std::string(KindName(found)), std::string(expected), ""};
}

extern const TargetOps kIntegerOps;
extern const TargetOps kStringOps;
extern const TargetOps kBoolOps;
extern const TargetOps kIntegerMapOps;

inline const TargetOps& OpsOf(int64_t*) { return kIntegerOps; }
inline const TargetOps& OpsOf(std::string*) { return kStringOps; }
inline const TargetOps& OpsOf(bool*) { return kBoolOps; }
inline const TargetOps& OpsOf(std::map<std::string, int64_t>*) { return kIntegerMapOps; }
template <typename T>
const TargetOps& OpsOf(std::vector<T>*);
template <typename T>
const TargetOps& OpsOf(std::optional<T>*);
template <typename T, typename = decltype(Fields<T>::Table())>
const TargetOps& OpsOf(T*);

template <typename T>
Target TargetOf(T& object) {
  return {&OpsOf(&object), &object};
}

// The elements of an array are gathered in chunks and moved into the list,
// sized exactly, when the array ends. A growing vector would hold its old
// and its new storage at once and leave a trail of freed copies behind, so
// that a list of a hundred thousand nodes cost three times its size; each
// chunk is freed as soon as it has been moved.
template <typename T>
struct ListOps {
  // A quarter of a mebibyte: large enough to be mapped on its own by
  // malloc, and so given back to the system when freed, and small enough
  // that the unused end of the last chunk costs little.
  static constexpr size_t kChunkLength = std::max<size_t>(1, (size_t{256} << 10) / sizeof(T));

  struct Gathering {
    std::vector<T>* list = nullptr;
    std::vector<std::vector<T>> chunks;
    size_t count = 0;
  };

  static std::vector<T>& Of(void* object) { return *static_cast<std::vector<T>*>(object); }
  static DecodeResult Scalar(void* object, jsonutil::Scalar& value) {
    if (value.kind != Kind::Null) return Mismatch(value.kind, "array");
    Of(object).clear();
    return std::nullopt;
  }
  static DecodeResult Open(void* object, Kind kind, Container& into) {
    if (kind != Kind::Array) return Mismatch(kind, "array");
    Of(object).clear();
    auto gathering = std::make_shared<Gathering>();
    gathering->list = &Of(object);
    into.object = gathering.get();
    into.state = std::move(gathering);
    into.element = &Element;
    into.close = &Close;
    return std::nullopt;
  }
  // Chunks grow with the list up to their full length, so that a short
  // list takes little more than its own size.
  static Target Element(void* object) {
    auto& gathering = *static_cast<Gathering*>(object);
    auto& chunks = gathering.chunks;
    if (chunks.empty() || chunks.back().size() == chunks.back().capacity()) {
      auto& chunk = chunks.emplace_back();
      chunk.reserve(std::clamp<size_t>(gathering.count, 4, kChunkLength));
      base::Prefault(chunk.data(), chunk.capacity() * sizeof(T));
    }
    ++gathering.count;
    return TargetOf(chunks.back().emplace_back());
  }
  static void Close(void* object) {
    auto& gathering = *static_cast<Gathering*>(object);
    std::vector<T>& list = *gathering.list;
    if (gathering.chunks.size() == 1) {
      list = std::move(gathering.chunks.front());
      return;
    }
    list.reserve(gathering.count);
    for (auto& chunk : gathering.chunks) {
      // Only the part about to be filled: the chunks still held count too.
      base::Prefault(list.data() + list.size(), chunk.size() * sizeof(T));
      std::move(chunk.begin(), chunk.end(), std::back_inserter(list));
      std::vector<T>().swap(chunk);
    }
  }
  static constexpr TargetOps kOps{&Scalar, &Open};
};

template <typename T>
struct OptionalOps {
  static T& Present(void* object) {
    auto& optional = *static_cast<std::optional<T>*>(object);
    if (!optional) optional.emplace();
    return *optional;
  }
  static DecodeResult Scalar(void* object, jsonutil::Scalar& value) {
    if (value.kind == Kind::Null) {
      static_cast<std::optional<T>*>(object)->reset();
      return std::nullopt;
    }
    T& present = Present(object);
    return OpsOf(&present).scalar(&present, value);
  }
  static DecodeResult Open(void* object, Kind kind, Container& into) {
    T& present = Present(object);
    return OpsOf(&present).open(&present, kind, into);
  }
  static constexpr TargetOps kOps{&Scalar, &Open};
};

template <typename T>
struct RecordOps {
  static DecodeResult Scalar(void*, jsonutil::Scalar& value) {
    if (value.kind == Kind::Null) return std::nullopt;
    return Mismatch(value.kind, "object");
  }
  static DecodeResult Open(void* object, Kind kind, Container& into) {
    if (kind != Kind::Object) return Mismatch(kind, "object");
    into.object = object;
    into.member = &Member;
    return std::nullopt;
  }
  static Target Member(void* object, std::string& key, std::string_view& segment) {
    const FieldTable<T>& table = Fields<T>::Table();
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
    if (match == nullptr) return {};
    segment = match->key;
    return match->target(*static_cast<T*>(object));
  }
  static constexpr TargetOps kOps{&Scalar, &Open};
};

template <typename T>
const TargetOps& OpsOf(std::vector<T>*) {
  return ListOps<T>::kOps;
}
template <typename T>
const TargetOps& OpsOf(std::optional<T>*) {
  return OptionalOps<T>::kOps;
}
template <typename T, typename>
const TargetOps& OpsOf(T*) {
  return RecordOps<T>::kOps;
}

template <typename T, typename M>
FieldEntry<T> Field(std::string_view key, M T::*member) {
  return {key, [member](T& record) { return TargetOf(record.*member); }};
}

base::Error ToError(const DecodeError& error);

// Reads `body` into `root`. `restart` puts the root back as it was before
// the reading, which a second pass over the text needs.
base::Status DecodeTo(std::string_view body, Target root, const std::function<void()>& restart);

// Decodes `body` into a fresh record.
template <typename T>
base::Result<T> Decode(std::string_view body) {
  T record{};
  if (auto status = DecodeTo(body, TargetOf(record), [&] { record = T{}; }); !status) {
    return base::Fail(status.error());
  }
  return record;
}

// Decodes `body` over the values already in `record` (defaults survive
// members that are missing or null); `record` is left alone on failure.
template <typename T>
base::Status DecodeInto(std::string_view body, T& record) {
  T decoded = record;
  if (auto status = DecodeTo(body, TargetOf(decoded), [&] { decoded = record; }); !status) return status;
  record = std::move(decoded);
  return {};
}

}  // namespace jsonutil
