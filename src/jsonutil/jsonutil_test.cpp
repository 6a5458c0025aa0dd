#include <gtest/gtest.h>

#include "jsonutil/decode.h"
#include "jsonutil/encode.h"
#include "jsonutil/value.h"

namespace {

struct Sample {
  std::string Name;
  int64_t Count = 0;
  std::optional<int64_t> Limit;
  std::vector<std::string> Tags;
};

}  // namespace

template <>
struct jsonutil::Fields<Sample> {
  static const FieldTable<Sample>& Table() {
    static const FieldTable<Sample> table = {
        Field("name", &Sample::Name),
        Field("count", &Sample::Count),
        Field("limit", &Sample::Limit),
        Field("tags", &Sample::Tags),
    };
    return table;
  }
};

namespace jsonutil {
namespace {

TEST(JsonDecodeTest, Rules) {
  struct Case {
    const char* name;
    std::string body;
    std::string wantName;
    int64_t wantCount;
    std::optional<int64_t> wantLimit;
    size_t wantTags;
    std::string wantError;  // empty: success
  } cases[] = {
      {"plain", R"({"name":"a","count":2,"limit":0,"tags":["x"]})", "a", 2, 0, 1, ""},
      {"case-insensitive key", R"({"NAME":"a","Count":2})", "a", 2, std::nullopt, 0, ""},
      {"Kelvin sign and long s fold", "{\"\xc5\xbfiz\xe2\x84\xaa\":1,\"name\":\"n\"}", "n", 0, std::nullopt, 0, ""},
      {"later member wins", R"({"name":"a","NAME":"b","name":"c"})", "c", 0, std::nullopt, 0, ""},
      {"null keeps a plain field", R"({"name":"a","name":null,"limit":1,"limit":null})", "a", 0, std::nullopt, 0, ""},
      {"null document", "null", "", 0, std::nullopt, 0, ""},
      {"surrounding white space", " \n{\"count\":3}\t ", "", 3, std::nullopt, 0, ""},
      {"invalid UTF-8 becomes U+FFFD", "{\"name\":\"a\xff\xe6\x97\"}", "a\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd", 0,
       std::nullopt, 0, ""},
      {"lone surrogate becomes U+FFFD", R"({"name":"\ud800x\udc00"})", "\xef\xbf\xbdx\xef\xbf\xbd", 0, std::nullopt, 0,
       ""},
      {"surrogate pair kept", R"({"name":"\ud83d\ude00"})", "\xf0\x9f\x98\x80", 0, std::nullopt, 0, ""},
      {"escaped quote before bad byte", "{\"name\":\"\\\"\xff\"}", "\"\xef\xbf\xbd", 0, std::nullopt, 0, ""},
      {"empty", "", "", 0, std::nullopt, 0, "unexpected end of JSON input"},
      {"truncated", R"({"name":"a)", "", 0, std::nullopt, 0, "unexpected end of JSON input"},
      {"trailing data", R"({} x)", "", 0, std::nullopt, 0, "invalid character 'x' at offset 3"},
      {"extra brace", R"({}})", "", 0, std::nullopt, 0, "invalid character '}' at offset 2"},
      {"NUL before trailing data", std::string("{}\0x", 4), "", 0, std::nullopt, 0,
       "invalid character '\\x00' at offset 2"},
      {"byte-order mark", "\xef\xbb\xbf{}", "", 0, std::nullopt, 0,
       "invalid character '\xc3\xaf' looking for beginning of value"},
      {"fraction", R"({"count":1.0})", "", 0, std::nullopt, 0,
       "json: cannot decode number 1.0 into \"count\" of type integer"},
      {"text for integer", R"({"count":"1"})", "", 0, std::nullopt, 0,
       "json: cannot decode string into \"count\" of type integer"},
      {"number in list of text", R"({"tags":["a",1]})", "", 0, std::nullopt, 0,
       "json: cannot decode number into \"tags\" of type string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = Decode<Sample>(c.body);
    if (!c.wantError.empty()) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().message(), c.wantError);
      continue;
    }
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(got->Name, c.wantName);
    EXPECT_EQ(got->Count, c.wantCount);
    EXPECT_EQ(got->Limit, c.wantLimit);
    EXPECT_EQ(got->Tags.size(), c.wantTags);
  }
}

TEST(JsonDecodeTest, DeepNestingIsRefused) {
  const std::string deep = std::string(5000, '[') + std::string(5000, ']');
  auto got = Parse(deep);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "JSON nested too deeply");
}

TEST(JsonDecodeTest, ValueCountIsBounded) {
  std::string many = "[";
  for (int i = 0; i < 2'100'000; ++i) many += "0,";
  many += "0]";
  auto got = Parse(many);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "JSON document has too many values");
}

TEST(JsonEncodeTest, StringEscapes) {
  std::string out;
  AppendString(out, "<a href=\"x\">&\\\n\t\x01\xe2\x80\xa8\xe2\x80\xa9\xff\xc3\xa9");
  EXPECT_EQ(out, R"("\u003ca href=\"x\"\u003e\u0026\\\n\t\u0001\u2028\u2029\ufffd)"
                 "\xc3\xa9\"");
}

}  // namespace
}  // namespace jsonutil
