/*
 * Builds a Value tree from JSON text by feeding nlohmann's SAX parser into TreeBuilder, which
 * attaches each scalar or container to the innermost open container, or makes it the root when
 * none is open. A stack of pointers tracks the open containers. Errors are kept in error_ and only
 * surface through Finish, which Parse calls once the parser stops.
 */
#include "jsonutil/value.h"

#include <nlohmann/json.hpp>

#include "base/quote.h"

namespace jsonutil {

namespace {

// Deeper documents are refused: nothing we read nests more than a few
// levels, and a hostile answer must not exhaust the stack.
constexpr size_t kMaxDepth = 1000;

class TreeBuilder : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit TreeBuilder(size_t input_size) : input_size_(input_size) {}

  bool null() override { return Add(Value{}); }
  bool boolean(bool value) override {
    Value v;
    v.kind = Value::Kind::Bool;
    v.boolean = value;
    return Add(std::move(v));
  }
  bool number_integer(number_integer_t value) override {
    Value v;
    v.kind = Value::Kind::Integer;
    v.integer = value;
    return Add(std::move(v));
  }
  // Values above INT64_MAX keep their decimal text as OutOfRange, e.g. 9223372036854775808, so no
  // digits are lost.
  bool number_unsigned(number_unsigned_t value) override {
    Value v;
    if (value <= static_cast<number_unsigned_t>(INT64_MAX)) {
      v.kind = Value::Kind::Integer;
      v.integer = static_cast<int64_t>(value);
    } else {
      v.kind = Value::Kind::OutOfRange;
      v.text = std::to_string(value);
    }
    return Add(std::move(v));
  }
  bool number_float(number_float_t, const string_t& source) override {
    Value v;
    v.kind = Value::Kind::Float;
    v.text = source;
    return Add(std::move(v));
  }
  bool string(string_t& value) override {
    Value v;
    v.kind = Value::Kind::String;
    v.text = std::move(value);
    return Add(std::move(v));
  }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return Open(Value::Kind::Object); }
  // The key waits here until its value arrives. Add moves it into the member, and the next key
  // overwrites it.
  bool key(string_t& value) override {
    pending_key_ = std::move(value);
    return true;
  }
  bool end_object() override { return Close(); }
  bool start_array(std::size_t) override { return Open(Value::Kind::Array); }
  bool end_array() override { return Close(); }
  // A position past the input or an end-of-input message counts as truncation, which covers empty
  // input. Otherwise position - 1 is the offset, e.g. 4 gives 3, and 0 stays 0 so the unsigned
  // subtraction cannot wrap.
  bool parse_error(std::size_t position, const std::string& last_token,
                   const nlohmann::detail::exception& ex) override {
    const std::string_view what = ex.what();
    if (position > input_size_ || what.find("end of input") != std::string_view::npos) {
      error_ = "unexpected end of JSON input";
    } else {
      error_ = "invalid JSON at offset " + std::to_string(position == 0 ? 0 : position - 1) + " near " +
               base::Quote(last_token);
    }
    return false;
  }

  // A false result from the parser with no recorded message, as from binary, becomes a plain
  // "invalid JSON".
  base::Result<Value> Finish(bool ok) {
    if (!ok || !error_.empty()) {
      return base::Fail(error_.empty() ? std::string("invalid JSON") : error_);
    }
    return std::move(root_);
  }

 private:
  bool Add(Value value) {
    if (stack_.empty()) {
      root_ = std::move(value);
      return true;
    }
    // Only the top container ever receives members, so the pointers deeper in stack_, which point
    // into ancestors' member vectors, stay valid while it grows.
    Value* parent = stack_.back();
    parent->members.emplace_back(parent->kind == Value::Kind::Object ? std::move(pending_key_) : std::string(),
                                 std::move(value));
    return true;
  }
  bool Open(Value::Kind kind) {
    if (stack_.size() >= kMaxDepth) {
      error_ = "JSON nested too deeply";
      return false;
    }
    Value container;
    container.kind = kind;
    // The container is attached to its enclosing parent before its own pointer is pushed, so Add
    // still sees the parent on top.
    Add(std::move(container));
    stack_.push_back(stack_.empty() ? &root_ : &stack_.back()->members.back().second);
    return true;
  }
  bool Close() {
    // Growth leaves up to twice the room a container needs; large answers
    // hold thousands of small objects, so the slack is given back.
    stack_.back()->members.shrink_to_fit();
    stack_.pop_back();
    return true;
  }

  size_t input_size_;
  Value root_;
  std::vector<Value*> stack_;
  std::string pending_key_;
  std::string error_;
};

}  // namespace

base::Result<Value> Parse(std::string_view text) {
  TreeBuilder builder(text.size());
  // Strict mode makes anything but white space after the value a parse error.
  bool ok = nlohmann::json::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json, true);
  return builder.Finish(ok);
}

std::string_view KindName(Value::Kind kind) {
  switch (kind) {
    case Value::Kind::Null:
      return "null";
    case Value::Kind::Bool:
      return "boolean";
    case Value::Kind::Integer:
    case Value::Kind::OutOfRange:
    case Value::Kind::Float:
      return "number";
    case Value::Kind::String:
      return "string";
    case Value::Kind::Array:
      return "array";
    case Value::Kind::Object:
      return "object";
  }
  return "value";
}

}  // namespace jsonutil
