// The option parser of "signin" on arbitrary argument lists (the input split
// at NUL bytes, as the kernel hands arguments over). Compared with the
// parsing rules written out once more below, and checked for what holds
// whatever the rules: values come from the defaults or the arguments, and
// what is left over is a tail of the arguments.
#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cli/flags.h"
#include "fuzz_check.h"

namespace {

const std::map<std::string, std::string> kDefaults = {
    {"server", "https://api.quorvel.com"}, {"email", ""}, {"password", "from-environment"}};

struct Outcome {
  std::string error;  // empty on success
  std::map<std::string, std::string> values;
  std::vector<std::string> rest;
};

Outcome Expected(const std::vector<std::string>& args) {
  Outcome out{"", kDefaults, {}};
  size_t i = 0;
  while (i < args.size()) {
    const std::string& arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') break;
    const size_t dashes = arg[1] == '-' ? 2 : 1;
    if (arg == "--") {
      ++i;
      break;
    }
    std::string name = arg.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') return {"bad flag syntax: " + arg, {}, {}};
    ++i;
    std::optional<std::string> value;
    if (const size_t eq = name.find('=', 1); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
    }
    if (!kDefaults.contains(name)) {
      if (name == "h" || name == "help") return {"flag: help requested", {}, {}};
      return {"flag provided but not defined: -" + name, {}, {}};
    }
    if (!value) {
      if (i == args.size()) return {"flag needs an argument: -" + name, {}, {}};
      value = args[i++];
    }
    out.values[name] = *value;
  }
  out.rest.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return out;
}

bool ComesFromArguments(const std::string& value, const std::vector<std::string>& args) {
  for (const auto& arg : args) {
    if (arg == value) return true;
    if (arg.size() >= value.size() + 1 && arg.ends_with(value) && arg[arg.size() - value.size() - 1] == '=') {
      return true;
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args;
  const std::string_view text = fuzzcheck::AsText(data, size);
  if (!text.empty()) {
    for (size_t start = 0;;) {
      const size_t end = text.find('\0', start);
      args.emplace_back(text.substr(start, end - start));
      if (end == std::string_view::npos) break;
      start = end + 1;
    }
  }

  cli::FlagSet flags;
  for (const auto& [name, value] : kDefaults) flags.String(name, value);
  auto parsed = flags.Parse(args);
  const Outcome want = Expected(args);

  if (!parsed) {
    FUZZ_CHECK_MSG(parsed.error().message() == want.error, parsed.error().message());
    return 0;
  }
  FUZZ_CHECK_MSG(want.error.empty(), want.error);
  FUZZ_CHECK(flags.Args() == want.rest);
  FUZZ_CHECK(std::equal(want.rest.rbegin(), want.rest.rend(), args.rbegin()));
  for (const auto& [name, value] : kDefaults) {
    const std::string& got = flags.Get(name);
    FUZZ_CHECK_MSG(got == want.values.at(name), got);
    FUZZ_CHECK_MSG(got == value || ComesFromArguments(got, args), got);
  }
  return 0;
}
