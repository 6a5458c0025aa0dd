/*
 * Parses options of the form -name value, --name value or -name=value against the names registered
 * by String, storing each value over its default. Parsing stops at the first non-option, a lone
 * "-" or "--". The arguments left over are kept in rest_.
 */
#include "cli/flags.h"

namespace cli {

// Registering a name twice keeps only the last default.
void FlagSet::String(const std::string& name, std::string defaultValue) { values_[name] = std::move(defaultValue); }

base::Status FlagSet::Parse(const std::vector<std::string>& args) {
  size_t i = 0;
  while (i < args.size()) {
    const std::string& arg = args[i];
    // A lone "-" or any word not starting with a dash ends the options and is left in rest_.
    if (arg.size() < 2 || arg[0] != '-') break;
    size_t dashes = 1;
    if (arg[1] == '-') {
      if (arg.size() == 2) {
        ++i;  // "--" ends the options and is consumed
        break;
      }
      dashes = 2;
    }
    std::string name = arg.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') return base::Fail("bad flag syntax: " + arg);
    ++i;

    bool hasValue = false;
    std::string value;
    // The search starts at 1 because a leading '=' was already refused; "--a=" sets an empty value
    // that still counts as given.
    if (size_t eq = name.find('=', 1); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
      hasValue = true;
    }
    auto option = values_.find(name);
    if (option == values_.end()) {
      // help and h are reported as a help request only when they are not registered as options.
      if (name == "help" || name == "h") return base::Fail("flag: help requested");
      return base::Fail("flag provided but not defined: -" + name);
    }
    if (!hasValue) {
      if (i >= args.size()) return base::Fail("flag needs an argument: -" + name);
      // The next argument is taken even if it starts with a dash; a repeated flag overwrites the
      // earlier value.
      value = args[i++];
    }
    option->second = std::move(value);
  }
  rest_.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return {};
}

}  // namespace cli
