// A JSON document tree for the second decoders of the fuzz targets. It
// keeps every member of an object in document order, duplicates included,
// so that a decoder written on it can apply "a later member wins" and
// case-insensitive key matching by itself.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "jsonutil/reader.h"

namespace fuzztree {

struct Member;

struct Value {
  using Kind = jsonutil::Kind;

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

class Builder final : public jsonutil::Events {
 public:
  void Value(jsonutil::Scalar& scalar) override {
    fuzztree::Value v;
    v.kind = scalar.kind;
    v.boolean = scalar.boolean;
    v.integer = scalar.integer;
    v.text = scalar.text;
    Add(std::move(v));
  }
  void StartObject() override { Open(Value::Kind::Object); }
  void StartArray() override { Open(Value::Kind::Array); }
  void Key(std::string& key) override { key_ = key; }
  void End() override { stack_.pop_back(); }
  void Restart() override {
    root_ = {};
    stack_.clear();
  }

  fuzztree::Value& root() { return root_; }

 private:
  fuzztree::Value* Add(fuzztree::Value value) {
    if (stack_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    fuzztree::Value* parent = stack_.back();
    parent->members.push_back({parent->kind == Value::Kind::Object ? key_ : std::string(), std::move(value)});
    return &parent->members.back().value;
  }
  void Open(Value::Kind kind) {
    fuzztree::Value container;
    container.kind = kind;
    stack_.push_back(Add(std::move(container)));
  }

  fuzztree::Value root_;
  std::vector<fuzztree::Value*> stack_;
  std::string key_;
};

// The tree of one JSON text, read by the same reader as the decoder's.
inline base::Result<Value> Parse(std::string_view text) {
  Builder builder;
  if (auto read = jsonutil::Read(text, builder); !read) return base::Fail(read.error());
  return std::move(builder.root());
}

}  // namespace fuzztree
