/*
 * Tests ParseOptions through a small wrapper. It checks the defaults with no arguments, then a mix
 * of both value forms together with list trimming and the flags. A table of bad inputs must each
 * fail with a message that contains a given piece of text.
 */
#include "options.h"

#include <gtest/gtest.h>

namespace devservice {
namespace {

// Takes the vector by value so each test can pass a braced list of strings.
base::Result<Options> Parse(std::vector<std::string> args) { return ParseOptions(args); }

TEST(DevServiceOptions, Defaults) {
  auto options = Parse({});
  ASSERT_TRUE(options.has_value()) << options.error().message();
  EXPECT_EQ(FormatHostPort(options->listen), "127.0.0.1:8787");
  EXPECT_EQ(FormatIPv4(options->tunnelNetwork.base), "10.70.0.0");
  EXPECT_EQ(options->tunnelNetwork.prefix, 16);
  EXPECT_EQ(options->allowedIPs, (std::vector<std::string>{"0.0.0.0/0", "::/0"}));
  EXPECT_EQ(options->dns, std::vector<std::string>{"10.70.0.1"});
  EXPECT_EQ(options->mtu, 1280);
  EXPECT_EQ(options->keepalive, 25);
  EXPECT_TRUE(options->amneziawgParams);
  EXPECT_FALSE(options->nodeCount.has_value());
}

// Covers "--name=value" and "--name value" side by side. It also checks that an empty --dns value
// gives an empty list, that blanks and an empty entry are dropped from --allowed-ips, and that
// --listen accepts a bracketed IPv6 host with port 0.
TEST(DevServiceOptions, AcceptsBothValueForms) {
  auto options = Parse({"--listen=[::1]:0", "--nodes", "10000", "--dns", "", "--allowed-ips",
                        " 10.0.0.0/8 ,, 2001:db8::/32", "--tunnel-network=203.0.113.0/24", "--node-endpoint",
                        "[2001:db8::7]:51820", "--no-amneziawg-params", "--omit-tunnel-profile"});
  ASSERT_TRUE(options.has_value()) << options.error().message();
  EXPECT_EQ(options->listen.host, "::1");
  EXPECT_EQ(options->listen.port, 0);
  EXPECT_EQ(options->nodeCount, 10000);
  EXPECT_TRUE(options->dns.empty());
  EXPECT_EQ(options->allowedIPs, (std::vector<std::string>{"10.0.0.0/8", "2001:db8::/32"}));
  EXPECT_EQ(FormatIPv4(options->tunnelNetwork.base), "203.0.113.0");
  EXPECT_EQ(FormatHostPort(*options->nodeEndpoint), "[2001:db8::7]:51820");
  EXPECT_FALSE(options->amneziawgParams);
  EXPECT_TRUE(options->omitTunnelProfile);
}

TEST(DevServiceOptions, RefusesBadInput) {
  struct Case {
    std::vector<std::string> args;
    std::string errorPart;
  };
  // Each case is one bad set of arguments. "--tls-cert" alone fails only in the check after the
  // loop, and "--nodes" with nothing after it fails for lacking a value, not for its range.
  const std::vector<Case> cases = {
      {{"--listen", "localhost"}, "want HOST:PORT"},
      {{"--listen", "127.0.0.1:65536"}, "want HOST:PORT"},
      {{"--listen", "::1:80"}, "want HOST:PORT"},
      {{"--node-endpoint", "192.0.2.1:0"}, "want HOST:PORT"},
      {{"--nodes", "-1"}, "from 0 to 100000"},
      {{"--nodes", "100001"}, "from 0 to 100000"},
      {{"--mtu", "12x"}, "whole number"},
      {{"--tunnel-network", "10.70.0.1/16"}, "host bits set"},
      {{"--tunnel-network", "10.70.0.0/31"}, "at most 30"},
      {{"--tunnel-network", "10.70.0.0"}, "invalid IPv4 network"},
      {{"--dns", "10.70.0.1/32"}, "not an IP address"},
      {{"--allowed-ips", "0.0.0.0/0,example"}, "not an IP network"},
      {{"--allowed-ips", "10.0.0.0/33"}, "not an IP network"},
      {{"--peer-public-key", "AAAA"}, "32-byte key"},
      {{"--email", "nobody"}, "e-mail"},
      {{"--tls-cert", "cert.pem"}, "go together"},
      {{"--nodes"}, "needs a value"},
      {{"--omit-tunnel-profile=yes"}, "takes no value"},
      {{"--port", "1"}, "unknown option \"--port\""},
      {{"serve"}, "unexpected argument"},
  };
  for (const Case& c : cases) {
    auto options = Parse(c.args);
    // args[0] labels a failing case, since the option name is enough to find it in the table.
    ASSERT_FALSE(options.has_value()) << c.args[0];
    EXPECT_NE(options.error().message().find(c.errorPart), std::string::npos)
        << c.args[0] << ": " << options.error().message();
  }
}

}  // namespace
}  // namespace devservice
