#include "app/options.h"

#include "api/client.h"
#include "base/strings.h"

namespace app {

Options LinuxOptions() { return {"linux", "Quorvel-Linux/0.1", "quorvel0", "Linux device"}; }

Options WindowsOptions() { return {"windows", "Quorvel-Windows/0.1", "Quorvel", "Windows device"}; }

Options normalizeOptions(const std::vector<Options>& given) {
  Options options = given.empty() ? WindowsOptions() : given.front();
  const struct {
    std::string Options::*field;
    std::string_view fallback;
  } kFallbacks[] = {
      {&Options::Platform, "windows"},
      {&Options::UserAgent, api::kDefaultUserAgent},
      {&Options::TunnelName, "Quorvel"},
      {&Options::FallbackDeviceName, "Quorvel device"},
  };
  for (const auto& [field, fallback] : kFallbacks) {
    if (base::TrimSpace(options.*field).empty()) options.*field = fallback;
  }
  return options;
}

}  // namespace app
