// api::NormalizeBaseURL on arbitrary text: what it keeps is an http(s)
// scheme and a plain authority that normalises to itself, and what it
// refuses it refuses with one of its three messages.
#include <string>

#include "api/base_url.h"
#include "api/client.h"
#include "base/strings.h"
#include "fuzz_check.h"

namespace {

const std::string kEnterURL = "enter a Quorvel server URL";
const std::string kInvalid = "enter a valid http or https server URL";
const std::string kScheme = "server URL must start with http:// or https://";

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string PercentDecode(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

void CheckNormalised(const std::string& url) {
  const size_t schemeEnd = url.find("://");
  FUZZ_CHECK_MSG(schemeEnd != std::string::npos, url);
  const std::string scheme = url.substr(0, schemeEnd);
  FUZZ_CHECK_MSG(scheme == "http" || scheme == "https", url);
  const std::string authority = url.substr(schemeEnd + 3);
  // Only the authority is kept, in printable ASCII: no path, query or
  // fragment, nothing a header line or a terminal could trip over.
  for (char c : authority) {
    FUZZ_CHECK_MSG(c > ' ' && c < 0x7F, url);
    FUZZ_CHECK_MSG(c != '/' && c != '?' && c != '#' && c != '\\', url);
  }
  const size_t at = authority.find('@');
  FUZZ_CHECK_MSG(at == authority.rfind('@'), url);
  const std::string host = at == std::string::npos ? authority : authority.substr(at + 1);
  // The host always has a name, with or without a port after it.
  const std::string hostName =
      host.starts_with('[') ? host.substr(1, host.rfind(']') - 1) : host.substr(0, host.rfind(':'));
  FUZZ_CHECK_MSG(!hostName.empty(), url);

  // Normalising is idempotent, and whatever may follow the authority is
  // dropped again.
  auto again = api::NormalizeBaseURL(url);
  FUZZ_CHECK_MSG(again && *again == url, url);
  auto withPath = api::NormalizeBaseURL(url + "/api/customer/v1?x=1#top");
  FUZZ_CHECK_MSG(withPath && *withPath == url, url);
  std::string upper = url;
  for (size_t i = 0; i < schemeEnd; ++i) upper[i] = static_cast<char>(upper[i] - 'a' + 'A');
  auto fromUpper = api::NormalizeBaseURL(upper);
  FUZZ_CHECK_MSG(fromUpper && *fromUpper == url, upper);

  // A request URL in a message shows the user name but never the password.
  const std::string request = url + "/api/customer/v1/session";
  const std::string redacted = api::RedactPassword(request);
  if (at != std::string::npos && authority.substr(0, at).find(':') != std::string::npos) {
    const std::string user = authority.substr(0, authority.find(':'));
    FUZZ_CHECK_MSG(redacted == scheme + "://" + PercentDecode(user) + ":***@" + host + "/api/customer/v1/session",
                   redacted);
  } else {
    FUZZ_CHECK_MSG(redacted == request, redacted);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(fuzzcheck::AsText(data, size));
  auto got = api::NormalizeBaseURL(input);
  const std::string_view trimmed = base::TrimSpace(input);

  if (got) {
    CheckNormalised(*got);
    // Scheme and authority are those of the input: the scheme in lower case,
    // the authority with the same characters once escapes are resolved (its
    // escapes may be written differently, its letters keep their case).
    const size_t schemeEnd = trimmed.find("://");
    FUZZ_CHECK_MSG(schemeEnd != std::string_view::npos, input);
    std::string scheme(trimmed.substr(0, schemeEnd));
    for (char& c : scheme) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    FUZZ_CHECK_MSG(got->starts_with(scheme + "://"), input);
    std::string_view authority = trimmed.substr(schemeEnd + 3);
    authority = authority.substr(0, authority.find('#'));
    authority = authority.substr(0, authority.find('?'));
    authority = authority.substr(0, authority.find('/'));
    FUZZ_CHECK_MSG(PercentDecode(got->substr(scheme.size() + 3)) == PercentDecode(authority), input);
  } else {
    const std::string& message = got.error().message();
    FUZZ_CHECK_MSG(message == kEnterURL || message == kInvalid || message == kScheme, message);
    FUZZ_CHECK_MSG((message == kEnterURL) == trimmed.empty(), input);
  }

  // Surrounding white space never matters.
  auto padded = api::NormalizeBaseURL(" \t" + input + "\n\u00a0");
  FUZZ_CHECK(padded.has_value() == got.has_value());
  if (got) {
    FUZZ_CHECK(*padded == *got);
  } else {
    FUZZ_CHECK(padded.error().message() == got.error().message());
  }

  // A URL parser refuses control characters anywhere.
  for (char c : trimmed) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      FUZZ_CHECK_MSG(!got && got.error().message() == kInvalid, input);
      break;
    }
  }
  return 0;
}
