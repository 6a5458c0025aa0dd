// Option parsing for "signin": one or two dashes, "name=value" or the next
// argument as the value, parsing stops at the first non-option, "--" or a
// lone "-". The messages ("flag provided but not defined: -x", "flag needs
// an argument: -email") are the ones users of the desktop clients already
// see, word for word.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "base/error.h"

namespace cli {

class FlagSet {
 public:
  // Defines a text option with its default value.
  void String(const std::string& name, std::string defaultValue);

  // Parses; later values of an option win. On error nothing is printed.
  base::Status Parse(const std::vector<std::string>& args);

  const std::string& Get(const std::string& name) const { return values_.at(name); }
  // Arguments left after parsing stopped.
  const std::vector<std::string>& Args() const { return rest_; }

 private:
  std::map<std::string, std::string> values_;
  std::vector<std::string> rest_;
};

}  // namespace cli
