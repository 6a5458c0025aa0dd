/*
 * Checks the decoding rules on a table of documents read into a small record, the depth and value
 * bounds, the second reading after a number too large for a double, chunked gathering of long
 * lists, and the escapes the encoder writes.
 */
#include <gtest/gtest.h>

#include "jsonutil/decode.h"
#include "jsonutil/encode.h"

namespace {

// One field of each kind: Name keeps its value when a member is null, Count starts at zero, Limit
// is reset by null, and Tags is a list that each array replaces whole.
struct Sample {
  std::string Name;
  int64_t Count = 0;
  std::optional<int64_t> Limit;
  std::vector<std::string> Tags;
};

}  // namespace

// Gives Sample its field table; the keys are lower case, so members spelt in other cases in the
// test documents reach them only through the case-folding match.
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
  // One document and what it must yield; a success compares all four fields, the list only by its
  // length.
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
      {"unknown members skipped at any depth", R"({"x":{"count":"s","y":[1,{"name":2}]},"count":4,"z":[[]]})", "", 4,
       std::nullopt, 0, ""},
      {"later list replaces earlier", R"({"tags":["a","b"],"TAGS":["c"]})", "", 0, std::nullopt, 1, ""},
      {"null list", R"({"tags":["a"],"tags":null})", "", 0, std::nullopt, 0, ""},
      {"number past double in unknown member", R"({"name":"a","x":-1e999,"count":2})", "a", 2, std::nullopt, 0, ""},
      {"number past double for integer", R"({"name":"a","count":1e999})", "", 0, std::nullopt, 0,
       "json: cannot decode number 1e999 into \"count\" of type integer"},
      {"number past int64", R"({"count":9223372036854775808})", "", 0, std::nullopt, 0,
       "json: cannot decode number 9223372036854775808 into \"count\" of type integer"},
      {"number past uint64", R"({"count":-123456789012345678901234})", "", 0, std::nullopt, 0,
       "json: cannot decode number -123456789012345678901234 into \"count\" of type integer"},
      {"float for text", R"({"name":1.5})", "", 0, std::nullopt, 0,
       "json: cannot decode number into \"name\" of type string"},
      {"object for list", R"({"tags":{}})", "", 0, std::nullopt, 0,
       "json: cannot decode object into \"tags\" of type array"},
      {"array for record", R"([{"name":"a"}])", "", 0, std::nullopt, 0,
       "json: cannot decode array into value of type object"},
      {"syntax error after a mismatch wins", R"({"count":"1","name":})", "", 0, std::nullopt, 0,
       "invalid character '}' at offset 20"},
      {"truncation after a mismatch wins", R"({"count":"1")", "", 0, std::nullopt, 0, "unexpected end of JSON input"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = Decode<Sample>(c.body);
    // Failures compare the message alone, since Decode returns no record then.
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

// The bounds hold in members that are skipped too.
TEST(JsonDecodeTest, Bounds) {
  // The 5000 arrays sit under the unknown member "x", so the decoder skips them, yet the reader
  // still counts their depth and stops at 1000 levels.
  const std::string deep = R"({"x":)" + std::string(5000, '[') + std::string(5000, ']') + "}";
  auto got = Decode<Sample>(deep);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "JSON nested too deeply");
  // Exactly at the bound: the document itself and 999 arrays inside it.
  auto atBound = Decode<Sample>(R"({"x":)" + std::string(999, '[') + std::string(999, ']') + "}");
  EXPECT_TRUE(atBound.has_value()) << atBound.error().message();

  // One object, one array and 2,100,001 numbers make 2,100,003 values, past the bound of two
  // million; they too sit under an unknown member, so the count is kept while skipping.
  std::string many = R"({"x":[)";
  for (int i = 0; i < 2'100'000; ++i) many += "0,";
  many += "0]}";
  got = Decode<Sample>(many);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "JSON document has too many values");
}

// A number past the range of a double makes the text read twice; what the
// first reading filled in must not survive into the second.
TEST(JsonDecodeTest, SecondReadingStartsAfresh) {
  // 1e400 overflows a double, so the reader calls the restart lambda of Decode, which resets the
  // record to Sample{}, and parses again with the number zeroed; that pass reads "tags" twice and
  // keeps ["b"], and Count is 3 from it.
  auto got = Decode<Sample>(R"({"tags":["a"],"count":3,"x":1e400,"tags":["b"]})");
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(got->Tags, std::vector<std::string>{"b"});
  EXPECT_EQ(got->Count, 3);

  // DecodeInto works on a copy and its restart copies kept again, so Name and Limit, missing from
  // the text, survive both passes, while null for the list clears it.
  Sample kept{"kept", 1, 7, {"t"}};
  ASSERT_TRUE(DecodeInto(R"({"count":2,"x":1e400,"tags":null})", kept).has_value());
  EXPECT_EQ(kept.Name, "kept");
  EXPECT_EQ(kept.Count, 2);
  EXPECT_EQ(kept.Limit, 7);
  EXPECT_TRUE(kept.Tags.empty());

  // A failed decode leaves the record as it was.
  EXPECT_FALSE(DecodeInto(R"({"name":"x","count":"2"})", kept).has_value());
  // "name":"x" reached the copy before the mismatch on count, but the copy is dropped, so kept
  // keeps its name.
  EXPECT_EQ(kept.Name, "kept");
}

// Long lists are gathered in chunks: every element arrives, in order, with
// the lists inside it.
TEST(JsonDecodeTest, LongListsKeepEveryElementInOrder) {
  // Each new chunk asks for as many elements as the list already holds, clamped between 4 and
  // kChunkLength: 4, 4, 8, 16 and so on; this length needs several chunks, some of full length,
  // and Close must join them in order.
  const size_t length = 3 * ListOps<Sample>::kChunkLength + 1;
  std::string body = "[";
  for (size_t i = 0; i < length; ++i) {
    if (i > 0) body += ',';
    // Each element carries its own two-element list, so an inner gathering opens and closes inside
    // each element of the outer one.
    body += R"({"count":)" + std::to_string(i) + R"(,"tags":[")" + std::to_string(i) + R"(","t"]})";
  }
  body += "]";
  // The root here is a list, so DecodeTo starts at ListOps rather than at a record.
  auto got = Decode<std::vector<Sample>>(body);
  ASSERT_TRUE(got.has_value()) << got.error().message();
  ASSERT_EQ(got->size(), length);
  for (size_t i = 0; i < length; ++i) {
    ASSERT_EQ((*got)[i].Count, static_cast<int64_t>(i));
    ASSERT_EQ((*got)[i].Tags, (std::vector<std::string>{std::to_string(i), "t"}));
  }
}

TEST(JsonEncodeTest, StringEscapes) {
  std::string out;
  AppendString(out, "<a href=\"x\">&\\\n\t\x01\xe2\x80\xa8\xe2\x80\xa9\xff\xc3\xa9");
  EXPECT_EQ(out, R"("\u003ca href=\"x\"\u003e\u0026\\\n\t\u0001\u2028\u2029\ufffd)"
                 "\xc3\xa9\"");
}

}  // namespace
}  // namespace jsonutil
