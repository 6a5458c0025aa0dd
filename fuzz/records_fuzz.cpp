// Decoding of answer bodies into every record the client reads. The first
// byte picks the envelope, the rest is the body. The decoder agrees with a
// second one written from the decoding rules (records_model.h), a decode is
// deterministic, white space around the body changes nothing, and a decoded
// record written back as JSON decodes to itself: nothing is lost, invented
// or left as invalid UTF-8 on the way.
#include <string>

#include "api/models.h"
#include "api/records_json.h"
#include "fuzz_check.h"
#include "jsonutil/decode.h"
#include "records_dump.h"
#include "records_model.h"

namespace {

template <typename T>
void Check(std::string_view body, const fuzzmodel::Schema& schema) {
  auto first = jsonutil::Decode<T>(body);
  auto second = jsonutil::Decode<T>(body);
  FUZZ_CHECK(first.has_value() == second.has_value());
  auto padded = jsonutil::Decode<T>(" \t\r\n" + std::string(body) + "\n ");
  FUZZ_CHECK(padded.has_value() == first.has_value());
  auto tree = fuzztree::Parse(body);
  if (!tree) FUZZ_CHECK(!first);
  // The rules applied by the second decoder give the same verdict.
  const auto want = tree ? fuzzmodel::Expected(*tree, schema) : std::nullopt;
  FUZZ_CHECK(first.has_value() == want.has_value());

  if (!first) {
    FUZZ_CHECK(!first.error().message().empty());
    FUZZ_CHECK(first.error().message() == second.error().message());
    return;
  }
  // Only an object, or null for an empty record, decodes into a record.
  FUZZ_CHECK(tree->kind == fuzztree::Value::Kind::Object || tree->kind == fuzztree::Value::Kind::Null);

  const std::string dump = fuzzdump::Dump(*first);
  FUZZ_CHECK_MSG(dump == *want, dump + "\n" + *want);
  FUZZ_CHECK_MSG(fuzzdump::Dump(*second) == dump, dump);
  FUZZ_CHECK_MSG(fuzzdump::Dump(*padded) == dump, dump);
  // Broken UTF-8 and lone surrogates come out as U+FFFD, never as they came.
  FUZZ_CHECK_MSG(fuzzcheck::IsValidUTF8(dump), dump);

  auto back = jsonutil::Decode<T>(dump);
  FUZZ_CHECK_MSG(back.has_value(), dump);
  FUZZ_CHECK_MSG(fuzzdump::Dump(*back) == dump, dump);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view body = fuzzcheck::AsText(data + 1, size - 1);
  switch (data[0] % 7) {
    case 0:
      Check<api::SessionResponse>(body, fuzzmodel::kSessionResponse);
      break;
    case 1:
      Check<api::AccountResponse>(body, fuzzmodel::kAccountResponse);
      break;
    case 2:
      Check<api::NodeListResponse>(body, fuzzmodel::kNodeListResponse);
      break;
    case 3:
      Check<api::DeviceListResponse>(body, fuzzmodel::kDeviceListResponse);
      break;
    case 4:
      Check<api::DeviceCreateResponse>(body, fuzzmodel::kDeviceCreateResponse);
      break;
    case 5:
      Check<api::DeviceProfileResponse>(body, fuzzmodel::kDeviceProfileResponse);
      break;
    case 6:
      Check<api::APIErrorEnvelope>(body, fuzzmodel::kAPIErrorEnvelope);
      break;
  }
  return 0;
}
