#include "jsonutil/decode.h"

#include <utility>

#include "base/strings.h"

namespace jsonutil {

namespace {

DecodeResult NoContainer(void*, Kind kind, Container&, std::string_view expected) { return Mismatch(kind, expected); }

DecodeResult IntegerFrom(const Scalar& value, int64_t& out) {
  switch (value.kind) {
    case Kind::Null:
      return std::nullopt;
    case Kind::Integer:
      out = value.integer;
      return std::nullopt;
    case Kind::OutOfRange:
    case Kind::Float:
      return DecodeError{"number " + value.text, "integer", ""};
    default:
      return Mismatch(value.kind, "integer");
  }
}

DecodeResult IntegerScalar(void* object, Scalar& value) { return IntegerFrom(value, *static_cast<int64_t*>(object)); }

DecodeResult StringScalar(void* object, Scalar& value) {
  if (value.kind == Kind::Null) return std::nullopt;
  if (value.kind != Kind::String) return Mismatch(value.kind, "string");
  // Copied, not moved: the copy is exactly as long as the text, and the
  // reader keeps its buffer for the next string instead of growing a new
  // one character at a time.
  *static_cast<std::string*>(object) = value.text;
  return std::nullopt;
}

DecodeResult BoolScalar(void* object, Scalar& value) {
  if (value.kind == Kind::Null) return std::nullopt;
  if (value.kind != Kind::Bool) return Mismatch(value.kind, "boolean");
  *static_cast<bool*>(object) = value.boolean;
  return std::nullopt;
}

// A mapping entry is written whatever it held: null makes it 0.
DecodeResult MapEntryScalar(void* object, Scalar& value) {
  int64_t number = 0;
  if (auto error = IntegerFrom(value, number)) return error;
  *static_cast<int64_t*>(object) = number;
  return std::nullopt;
}

const TargetOps kMapEntryOps{&MapEntryScalar,
                             [](void* o, Kind k, Container& c) { return NoContainer(o, k, c, "integer"); }};

using IntegerMap = std::map<std::string, int64_t>;

DecodeResult MapScalar(void* object, Scalar& value) {
  if (value.kind != Kind::Null) return Mismatch(value.kind, "object");
  static_cast<IntegerMap*>(object)->clear();
  return std::nullopt;
}

// Entries add to those already there; keys keep their letter case.
Target MapMember(void* object, std::string& key, std::string_view& segment) {
  auto& entry = *static_cast<IntegerMap*>(object)->try_emplace(std::move(key)).first;
  segment = entry.first;
  return {&kMapEntryOps, &entry.second};
}

DecodeResult MapOpen(void* object, Kind kind, Container& into) {
  if (kind != Kind::Object) return Mismatch(kind, "object");
  into.object = object;
  into.member = &MapMember;
  return std::nullopt;
}

// Fills the root target from the reader's events. Values of unknown
// members are skipped whole; after the first mismatch everything is
// skipped, while the reader goes on checking the text.
class Decoder final : public Events {
 public:
  Decoder(Target root, const std::function<void()>& restart) : root_(root), restart_(restart) {}

  void Value(Scalar& value) override {
    if (skipDepth_ > 0 || error_) return;
    const Target target = Next();
    if (target.ops != nullptr) Check(target.ops->scalar(target.object, value));
  }
  void StartObject() override { Open(Kind::Object); }
  void StartArray() override { Open(Kind::Array); }
  void Key(std::string& key) override {
    if (skipDepth_ > 0 || error_) return;
    Frame& frame = stack_.back();
    frame.next = frame.container.member(frame.container.object, key, frame.nextSegment);
  }
  void End() override {
    if (skipDepth_ > 0) {
      --skipDepth_;
    } else if (!error_) {
      const Container& ended = stack_.back().container;
      if (ended.close != nullptr) ended.close(ended.object);
      stack_.pop_back();
    }
  }
  void Restart() override {
    stack_.clear();
    skipDepth_ = 0;
    error_.reset();
    restart_();
  }

  const DecodeResult& error() const { return error_; }

 private:
  struct Frame {
    Container container;
    // The member name this container was reached by; empty for the root and
    // for list elements.
    std::string_view segment;
    // For objects: the target of the member whose key came last.
    Target next;
    std::string_view nextSegment;
  };

  Target Next() {
    if (stack_.empty()) return root_;
    Frame& frame = stack_.back();
    if (frame.container.element != nullptr) {
      frame.nextSegment = {};
      return frame.container.element(frame.container.object);
    }
    return std::exchange(frame.next, Target{});
  }

  void Open(Kind kind) {
    if (error_) return;
    if (skipDepth_ > 0) {
      ++skipDepth_;
      return;
    }
    const Target target = Next();
    if (target.ops == nullptr) {
      skipDepth_ = 1;
      return;
    }
    Frame frame;
    frame.segment = stack_.empty() ? std::string_view() : stack_.back().nextSegment;
    if (Check(target.ops->open(target.object, kind, frame.container))) stack_.push_back(frame);
  }

  // Records the first mismatch with the path of member names down to it.
  bool Check(DecodeResult result) {
    if (!result) return true;
    std::string path;
    auto add = [&](std::string_view segment) {
      if (segment.empty()) return;
      if (!path.empty()) path += '.';
      path += segment;
    };
    for (const Frame& frame : stack_) add(frame.segment);
    if (!stack_.empty()) add(stack_.back().nextSegment);
    result->path = std::move(path);
    error_ = std::move(result);
    return false;
  }

  const Target root_;
  const std::function<void()>& restart_;
  std::vector<Frame> stack_;
  size_t skipDepth_ = 0;
  DecodeResult error_;
};

}  // namespace

const TargetOps kIntegerOps{&IntegerScalar,
                            [](void* o, Kind k, Container& c) { return NoContainer(o, k, c, "integer"); }};
const TargetOps kStringOps{&StringScalar, [](void* o, Kind k, Container& c) { return NoContainer(o, k, c, "string"); }};
const TargetOps kBoolOps{&BoolScalar, [](void* o, Kind k, Container& c) { return NoContainer(o, k, c, "boolean"); }};
const TargetOps kIntegerMapOps{&MapScalar, &MapOpen};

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

base::Error ToError(const DecodeError& error) {
  std::string message = "json: cannot decode " + error.found + " into ";
  message += error.path.empty() ? std::string("value") : "\"" + error.path + "\"";
  message += " of type " + error.expected;
  return base::Error(std::move(message));
}

base::Status DecodeTo(std::string_view body, Target root, const std::function<void()>& restart) {
  Decoder decoder(root, restart);
  if (auto read = Read(body, decoder); !read) return read;
  if (const DecodeResult& error = decoder.error(); error.has_value()) return base::Fail(ToError(*error));
  return {};
}

}  // namespace jsonutil
