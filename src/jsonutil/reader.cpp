#include "jsonutil/reader.h"

#include <cmath>
#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>

#include "base/quote.h"
#include "base/strings.h"

namespace jsonutil {

namespace {

// Deeper documents are refused: nothing we read nests more than a few
// levels, and a hostile answer must not exhaust the stack.
constexpr size_t kMaxDepth = 1000;
// A receiver may keep a record of a few hundred bytes for a value of three
// bytes ("{}," in a list of records): a bound on the number of values keeps
// a hostile answer of a few megabytes from taking gigabytes. Ten times the
// largest node list we have seen still fits.
constexpr size_t kMaxValues = 2'000'000;

// The parser's code for a number too large for a double.
constexpr int kNumberOverflow = 406;

// Passes the parser's events on, keeping the bounds and turning its errors
// into our messages.
class EventSource final : public nlohmann::json_sax<nlohmann::json> {
 public:
  // `hugeNumbers`, when given, holds the text of numbers that the input
  // carries as zeros, by their place among the numbers of the document.
  EventSource(std::string_view input, Events& events, const std::map<size_t, std::string>* hugeNumbers = nullptr)
      : input_(input), events_(events), hugeNumbers_(hugeNumbers) {}

  bool null() override { return Deliver(Kind::Null); }
  bool boolean(bool value) override {
    if (!Count()) return false;
    Scalar scalar{Kind::Bool, value, 0, text_};
    events_.Value(scalar);
    return true;
  }
  bool number_integer(number_integer_t value) override {
    ++numbers_;
    return DeliverInteger(value);
  }
  bool number_unsigned(number_unsigned_t value) override {
    ++numbers_;
    if (value <= static_cast<number_unsigned_t>(INT64_MAX)) return DeliverInteger(static_cast<int64_t>(value));
    text_ = std::to_string(value);
    return Deliver(Kind::OutOfRange);
  }
  bool number_float(number_float_t, const string_t& source) override {
    ++numbers_;
    text_ = source;
    if (hugeNumbers_ != nullptr) {
      if (auto it = hugeNumbers_->find(numbers_); it != hugeNumbers_->end()) text_ = it->second;
    }
    return Deliver(Kind::Float);
  }
  bool string(string_t& value) override {
    if (!Count()) return false;
    Scalar scalar{Kind::String, false, 0, value};
    events_.Value(scalar);
    return true;
  }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override {
    if (!Open()) return false;
    events_.StartObject();
    return true;
  }
  bool key(string_t& value) override {
    events_.Key(value);
    return true;
  }
  bool end_object() override { return Close(); }
  bool start_array(std::size_t) override {
    if (!Open()) return false;
    events_.StartArray();
    return true;
  }
  bool end_array() override { return Close(); }
  bool parse_error(std::size_t position, const std::string& /*last_token*/,
                   const nlohmann::detail::exception& ex) override {
    const std::string_view what = ex.what();
    hugeNumber_ = ex.id == kNumberOverflow;
    // "expected end of input" is trailing data, not a truncated document.
    if (position > input_.size() || what.find("unexpected end of input") != std::string_view::npos) {
      error_ = "unexpected end of JSON input";
    } else {
      const size_t offset = position == 0 ? 0 : position - 1;
      error_ = "invalid character " + CharacterAt(offset) + " at offset " + std::to_string(offset);
    }
    return false;
  }

  // The parse stopped at a number beyond the range of a double.
  bool hugeNumber() const { return hugeNumber_; }

  base::Status Finish(bool ok) const {
    if (!ok || !error_.empty()) {
      return base::Fail(error_.empty() ? std::string("invalid JSON") : error_);
    }
    return {};
  }

 private:
  bool Deliver(Kind kind) {
    if (!Count()) return false;
    Scalar scalar{kind, false, 0, text_};
    events_.Value(scalar);
    return true;
  }
  bool DeliverInteger(int64_t value) {
    if (!Count()) return false;
    Scalar scalar{Kind::Integer, false, value, text_};
    events_.Value(scalar);
    return true;
  }
  bool Count() {
    if (++values_ > kMaxValues) {
      error_ = "JSON document has too many values";
      return false;
    }
    return true;
  }
  // A container past the value bound is still opened: the bound stops the
  // reading at the next value, and a syntax error before it is reported
  // instead.
  bool Open() {
    if (depth_ >= kMaxDepth) {
      error_ = "JSON nested too deeply";
      return false;
    }
    (void)Count();
    ++depth_;
    return true;
  }
  bool Close() {
    --depth_;
    events_.End();
    return true;
  }

  // 'x' for a printable ASCII character, else the byte quoted with escapes.
  std::string CharacterAt(size_t offset) const {
    if (offset >= input_.size()) return "''";
    const char c = input_[offset];
    if (c > ' ' && c < 0x7f) return std::string("'") + c + "'";
    return base::Quote(input_.substr(offset, 1));
  }

  std::string_view input_;
  Events& events_;
  const std::map<size_t, std::string>* hugeNumbers_;
  size_t numbers_ = 0;
  bool hugeNumber_ = false;
  size_t values_ = 0;
  size_t depth_ = 0;
  std::string text_;
  std::string error_;
};

// The code unit of a "\uXXXX" escape starting at text[i], or -1.
int32_t EscapedUnit(std::string_view text, size_t i) {
  if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return -1;
  int32_t unit = 0;
  for (size_t k = i + 2; k < i + 6; ++k) {
    if (!base::IsHexDigit(text[k])) return -1;
    unit = unit * 16 + (text[k] <= '9' ? text[k] - '0' : (text[k] | 0x20) - 'a' + 10);
  }
  return unit;
}

// Whether `token` is a number as JSON writes it.
bool IsJSONNumber(std::string_view token) {
  size_t i = 0;
  auto digits = [&] {
    const size_t start = i;
    while (i < token.size() && base::IsAsciiDigit(token[i])) ++i;
    return i > start;
  };
  if (i < token.size() && token[i] == '-') ++i;
  if (i < token.size() && token[i] == '0') {
    ++i;
  } else if (!digits()) {
    return false;
  }
  if (i < token.size() && token[i] == '.') {
    ++i;
    if (!digits()) return false;
  }
  if (i < token.size() && (token[i] == 'e' || token[i] == 'E')) {
    ++i;
    if (i < token.size() && (token[i] == '+' || token[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == token.size();
}

// JSON puts no bound on numbers, but the parser fails on one that a double
// cannot hold. Each such number becomes a zero of the same length, so that
// offsets in later messages stay right; `originals` keeps its text by its
// place among the numbers of the document.
std::string ZeroHugeNumbers(std::string_view text, std::map<size_t, std::string>& originals) {
  std::string out(text);
  size_t numbers = 0;
  bool inString = false;
  for (size_t i = 0; i < out.size();) {
    const char c = out[i];
    if (inString) {
      if (c == '\\') {
        i += 2;
        continue;
      }
      inString = c != '"';
      ++i;
    } else if (c == '"') {
      inString = true;
      ++i;
    } else if (c == '-' || base::IsAsciiDigit(c)) {
      size_t end = i;
      while (end < out.size() &&
             (base::IsAsciiDigit(out[end]) || std::string_view("+-.eE").find(out[end]) != std::string_view::npos))
        ++end;
      ++numbers;
      const std::string token = out.substr(i, end - i);
      if (IsJSONNumber(token) && std::isinf(std::strtod(token.c_str(), nullptr))) {
        originals[numbers] = token;
        out.replace(i, token.size(), "0e" + std::string(token.size() - 2, '0'));
      }
      i = end;
    } else {
      ++i;
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> RepairStrings(std::string_view text) {
  std::optional<std::string> out;
  size_t copied = 0;  // text[copied, i) is still to be copied into out
  auto replace = [&](size_t from, size_t length, std::string_view with) {
    if (!out) out.emplace().reserve(text.size() + 16);
    out->append(text.substr(copied, from - copied));
    out->append(with);
    copied = from + length;
  };
  bool inString = false;
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (!inString) {
      inString = c == '"';
      ++i;
    } else if (c == '"') {
      inString = false;
      ++i;
    } else if (c == '\\') {
      const int32_t unit = EscapedUnit(text, i);
      if (unit >= 0xD800 && unit <= 0xDBFF && EscapedUnit(text, i + 6) >= 0xDC00 &&
          EscapedUnit(text, i + 6) <= 0xDFFF) {
        i += 12;  // a proper surrogate pair
      } else if (unit >= 0xD800 && unit <= 0xDFFF) {
        replace(i, 6, "\\ufffd");
        i += 6;
      } else {
        i += 2;
      }
    } else if (static_cast<unsigned char>(c) >= 0x80) {
      const base::Rune r = base::DecodeRune(text.substr(i));
      if (r.value < 0) replace(i, 1, "\xEF\xBF\xBD");
      i += r.size;
    } else {
      ++i;
    }
  }
  if (out) out->append(text.substr(copied));
  return out;
}

base::Status Read(std::string_view text, Events& events) {
  // The parser would stop at a NUL byte as if the text ended there, and skip
  // a byte-order mark; JSON text has neither.
  if (size_t nul = text.find('\0'); nul != std::string_view::npos) {
    return base::Fail("invalid character '\\x00' at offset " + std::to_string(nul));
  }
  if (text.starts_with("\xEF\xBB\xBF")) return base::Fail("invalid character 'ï' looking for beginning of value");
  std::optional<std::string> repaired = RepairStrings(text);
  if (repaired) text = *repaired;
  EventSource source(text, events);
  bool ok = nlohmann::json::sax_parse(text.data(), text.data() + text.size(), &source,
                                      nlohmann::json::input_format_t::json, true);
  if (!source.hugeNumber()) return source.Finish(ok);
  // Rare enough to pay for a second pass.
  std::map<size_t, std::string> originals;
  const std::string zeroed = ZeroHugeNumbers(text, originals);
  events.Restart();
  EventSource again(zeroed, events, &originals);
  ok = nlohmann::json::sax_parse(zeroed.data(), zeroed.data() + zeroed.size(), &again,
                                 nlohmann::json::input_format_t::json, true);
  return again.Finish(ok);
}

std::string_view KindName(Kind kind) {
  switch (kind) {
    case Kind::Null:
      return "null";
    case Kind::Bool:
      return "boolean";
    case Kind::Integer:
    case Kind::OutOfRange:
    case Kind::Float:
      return "number";
    case Kind::String:
      return "string";
    case Kind::Array:
      return "array";
    case Kind::Object:
      return "object";
  }
  return "value";
}

}  // namespace jsonutil
