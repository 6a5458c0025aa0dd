#include "api/base_url.h"

#include <gtest/gtest.h>

#include "api/client.h"
#include "base/quote.h"

namespace api {
namespace {

constexpr const char* kEnterURL = "enter a Quorvel server URL";
constexpr const char* kInvalid = "enter a valid http or https server URL";
constexpr const char* kScheme = "server URL must start with http:// or https://";

TEST(NormalizeBaseURL, KeepsOnlySchemeAndAuthority) {
  struct Case {
    std::string input;
    std::string want;
  };
  const Case cases[] = {
      {"  HTTPS://192.0.2.10:444/panel/?tab=1#top  ", "https://192.0.2.10:444"},
      {"http://192.0.2.10/", "http://192.0.2.10"},
      {"https://192.0.2.10/?", "https://192.0.2.10"},
      {"https://192.0.2.10#", "https://192.0.2.10"},
      {"HtTp://VPN.Example.COM:8443/x", "http://VPN.Example.COM:8443"},
      {"https://vpn.example.com:443", "https://vpn.example.com:443"},
      {"http://host:", "http://host:"},
      {"http://[::1]:8080/api", "http://[::1]:8080"},
      {"http://[2001:DB8::1]", "http://[2001:DB8::1]"},
      {"http://[fe80::1%25en0]:80", "http://[fe80::1%25en0]:80"},
      {"https://alice@example.com/", "https://alice@example.com"},
      {"https://alice:s3cret@example.com/", "https://alice:s3cret@example.com"},
      // User information is written the way a URL formatter writes it.
      {"https://al%69ce:p%40ss@example.com", "https://alice:p%40ss@example.com"},
      {"https://a:b@c@example.com", "https://a:b%40c@example.com"},
      {"\u00a0\u3000https://example.com\t\n", "https://example.com"},
      {"https://b%C3%BCcher.example", "https://b%C3%BCcher.example"},
  };
  for (const auto& c : cases) {
    auto got = NormalizeBaseURL(c.input);
    ASSERT_TRUE(got) << base::Quote(c.input) << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << base::Quote(c.input);
  }
}

TEST(NormalizeBaseURL, RefusesWhatIsNotAnHttpServerURL) {
  struct Case {
    std::string input;
    const char* want;
  };
  const Case cases[] = {
      {"", kEnterURL},
      {"   ", kEnterURL},
      {"ftp://192.0.2.10", kScheme},
      {"file:///etc/passwd", kInvalid},  // no host comes before the scheme test
      {"ftp:192.0.2.10", kInvalid},
      {"192.0.2.10:444", kInvalid},
      {"example.com", kInvalid},
      {"//example.com", kInvalid},
      {"://example.com", kInvalid},
      {"https://", kInvalid},
      {"https:///path", kInvalid},
      {"https:example.com", kInvalid},
      {"https://user@", kInvalid},
      // A host without a name, whatever follows it.
      {"https://:", kInvalid},
      {"https://:443", kInvalid},
      {"http://:8080/x", kInvalid},
      {"https://:#f", kInvalid},
      {"https://:?q", kInvalid},
      {"https://user:pw@:443", kInvalid},
      {"http://[]:80", kInvalid},
      {"ftp://:21", kInvalid},  // before the scheme test, as for any empty host
      {"http://exa mple.com", kInvalid},
      {std::string("http://exa\x01mple.com"), kInvalid},
      {"http://example.com\x7f", kInvalid},
      {"http://exa{mple.com", kInvalid},
      {"http://exa%41mple.com", kInvalid},  // escapes only for non-ASCII bytes
      {"http://example.com:80a", kInvalid},
      {"http://example.com:-1", kInvalid},
      {"http://[::1", kInvalid},
      {"http://[::1]x", kInvalid},
      {"http://example.com/%zz", kInvalid},
      {"http://example.com/#%4", kInvalid},
      {"http://us er@example.com", kInvalid},
      {"http://user:%zz@example.com", kInvalid},
  };
  for (const auto& c : cases) {
    auto got = NormalizeBaseURL(c.input);
    ASSERT_FALSE(got) << base::Quote(c.input) << " gave " << *got;
    EXPECT_EQ(got.error().message(), c.want) << base::Quote(c.input);
  }
}

TEST(RedactPassword, HidesOnlyThePassword) {
  struct Case {
    const char* url;
    const char* want;
  };
  const Case cases[] = {
      {"https://alice:s3cret@example.com/api/customer/v1/session",
       "https://alice:***@example.com/api/customer/v1/session"},
      {"https://al%20ice:s3cret@example.com/x", "https://al ice:***@example.com/x"},
      {"https://alice:@example.com/x", "https://alice:***@example.com/x"},
      {"https://alice@example.com/x", "https://alice@example.com/x"},
      {"https://example.com/x@y:z", "https://example.com/x@y:z"},
      {"http://[::1]:8080/x", "http://[::1]:8080/x"},
  };
  for (const auto& c : cases) EXPECT_EQ(RedactPassword(c.url), c.want) << c.url;
}

}  // namespace
}  // namespace api
