/*
 * Runs FlagSet::Parse over a table of argument lists. Each case defines server, email and password
 * afresh and parses the arguments. It then either expects one exact error message or checks the
 * three values and the arguments left over.
 */
#include "cli/flags.h"

#include <gtest/gtest.h>

namespace cli {
namespace {

TEST(FlagSetTest, ParsesLikeTheGoFlagPackage) {
  // One row per argument list; an empty error means parsing must succeed, and only then are the
  // value fields and rest compared.
  struct Case {
    std::vector<std::string> args;
    std::string email, password, server;  // values after parsing
    std::vector<std::string> rest;
    // The value of an option is always the next argument, even one that looks like an option:
    // --email --password x gives email --password and leaves x as an argument.
    std::string error;
  } cases[] = {
      {{}, "", "envpw", "https://cur", {}, ""},
      {{"--email", "a@b", "-password", "pw"}, "a@b", "pw", "https://cur", {}, ""},
      {{"--email=a@b", "--server=", "-password=p=q"}, "a@b", "p=q", "", {}, ""},
      {{"--email", "--password", "x"}, "--password", "envpw", "https://cur", {"x"}, ""},
      {{"--email", "a", "word", "--server", "s"}, "a", "envpw", "https://cur", {"word", "--server", "s"}, ""},
      {{"--email", "a", "--", "--server", "s"}, "a", "envpw", "https://cur", {"--server", "s"}, ""},
      {{"--email", "a", "-", "--server", "s"}, "a", "envpw", "https://cur", {"-", "--server", "s"}, ""},
      {{"--email", "a", "--email", "b"}, "b", "envpw", "https://cur", {}, ""},
      {{"--email", "-"}, "-", "envpw", "https://cur", {}, ""},
      {{"--email"}, "", "", "", {}, "flag needs an argument: -email"},
      {{"-h"}, "", "", "", {}, "flag: help requested"},
      {{"--help=x"}, "", "", "", {}, "flag: help requested"},
      {{"--user=bob"}, "", "", "", {}, "flag provided but not defined: -user"},
      {{"---x"}, "", "", "", {}, "bad flag syntax: ---x"},
      {{"--=x"}, "", "", "", {}, "bad flag syntax: --=x"},
      {{"-=email"}, "", "", "", {}, "bad flag syntax: -=email"},
      {{"--email", "a", "--bogus", "--help"}, "", "", "", {}, "flag provided but not defined: -bogus"},
      {{"--e=mail=x"}, "", "", "", {}, "flag provided but not defined: -e"},
  };
  // A fresh FlagSet for each case, so no value carries over from an earlier row; rows that never
  // set an option expect these defaults, such as envpw for password.
  for (const auto& c : cases) {
    FlagSet flags;
    flags.String("server", "https://cur");
    flags.String("email", "");
    flags.String("password", "envpw");
    auto parsed = flags.Parse(c.args);
    std::string trace;
    // The arguments in brackets, such as [--email][a], so an empty or blank argument stays visible
    // in a failure.
    for (const auto& a : c.args) trace += "[" + a + "]";
    SCOPED_TRACE(trace);
    if (!c.error.empty()) {
      ASSERT_FALSE(parsed.has_value());
      EXPECT_EQ(parsed.error().message(), c.error);
      continue;
    }
    // The returned message is printed when a row that should parse fails.
    ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
    EXPECT_EQ(flags.Get("email"), c.email);
    EXPECT_EQ(flags.Get("password"), c.password);
    EXPECT_EQ(flags.Get("server"), c.server);
    EXPECT_EQ(flags.Args(), c.rest);
  }
}

}  // namespace
}  // namespace cli
