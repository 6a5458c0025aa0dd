// Loading "preferences.json" from arbitrary file contents. The loader reads
// only files, so each input is written to one file in a directory made once
// per process. A load either fails or gives what the loading rules say (the
// members read one by one below), with a server URL that is never empty,
// and what Save would write of it loads back to the same preferences.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "fuzz_check.h"
#include "jsonutil/value.h"
#include "prefs/prefs.h"

namespace {

const std::string& FilePath() {
  static const std::string path = [] {
    // A file system in memory where there is one: on disk every input costs
    // two truncating writes, and the runs are ten times slower.
    const char* tmp = std::getenv("TMPDIR");
    std::string base = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
    if ((tmp == nullptr || *tmp == '\0') && ::access("/dev/shm", W_OK | X_OK) == 0) base = "/dev/shm";
    std::string pattern = base + "/quorvel-fuzz-prefs-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) fuzzcheck::Fail("mkdtemp", __FILE__, __LINE__, pattern);
    static std::string dir = pattern;
    std::atexit([] { std::filesystem::remove_all(dir); });
    return pattern + "/preferences.json";
  }();
  return path;
}

void WriteFile(const std::string& path, std::string_view content) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) fuzzcheck::Fail("open", __FILE__, __LINE__, path);
  while (!content.empty()) {
    const ssize_t n = ::write(fd, content.data(), content.size());
    if (n <= 0) fuzzcheck::Fail("write", __FILE__, __LINE__, path);
    content.remove_prefix(static_cast<size_t>(n));
  }
  ::close(fd);
}

// Whether a member key fills the field `name`: equal when ASCII letter case
// is ignored, with the Kelvin sign and the long s standing for k and s.
bool KeyMatches(std::string_view key, std::string_view name) {
  size_t i = 0;
  for (char want : name) {
    if (i >= key.size()) return false;
    const auto r = fuzzcheck::NextRune(key.substr(i));
    i += r.size;
    int32_t got = r.value >= 'A' && r.value <= 'Z' ? r.value - 'A' + 'a' : r.value;
    if (got == 0x212A) got = 'k';
    if (got == 0x017F) got = 's';
    if (got != want) return false;
  }
  return i == key.size();
}

// The preferences the rules give for a file, or nullopt where loading must
// fail.
std::optional<prefs::Preferences> Expected(std::string_view content) {
  using Kind = jsonutil::Value::Kind;
  prefs::Preferences p{std::string(prefs::DefaultServerURL), 0};
  auto tree = jsonutil::Parse(content);
  if (!tree) return std::nullopt;
  if (tree->kind == Kind::Null) return p;
  if (tree->kind != Kind::Object) return std::nullopt;
  for (const auto& member : tree->members) {
    const Kind kind = member.value.kind;
    if (KeyMatches(member.key, "server_url")) {
      if (kind == Kind::String) {
        p.ServerURL = member.value.text;
      } else if (kind != Kind::Null) {
        return std::nullopt;
      }
    } else if (KeyMatches(member.key, "selected_node_id")) {
      if (kind == Kind::Integer) {
        p.SelectedNodeID = member.value.integer;
      } else if (kind != Kind::Null) {
        return std::nullopt;
      }
    }
  }
  if (p.ServerURL.empty()) p.ServerURL = prefs::DefaultServerURL;
  return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view content = fuzzcheck::AsText(data, size);
  const std::string& path = FilePath();
  WriteFile(path, content);
  const prefs::Store store(path);

  auto loaded = store.Load();
  const auto want = Expected(content);
  FUZZ_CHECK(loaded.has_value() == want.has_value());
  if (!loaded) {
    FUZZ_CHECK(!loaded.error().message().empty());
    return 0;
  }
  FUZZ_CHECK_MSG(loaded->ServerURL == want->ServerURL, loaded->ServerURL);
  FUZZ_CHECK(loaded->SelectedNodeID == want->SelectedNodeID);
  FUZZ_CHECK(!loaded->ServerURL.empty());
  FUZZ_CHECK_MSG(fuzzcheck::IsValidUTF8(loaded->ServerURL), loaded->ServerURL);

  // What Save writes: four lines, and the same preferences when read back.
  const std::string saved = prefs::Encode(*loaded);
  FUZZ_CHECK_MSG(std::count(saved.begin(), saved.end(), '\n') == 4, saved);
  FUZZ_CHECK_MSG(saved.starts_with("{\n\t\"server_url\": \"") && saved.ends_with("\n}\n"), saved);
  FUZZ_CHECK_MSG(
      saved.find("\n\t\"selected_node_id\": " + std::to_string(loaded->SelectedNodeID) + "\n}\n") != std::string::npos,
      saved);
  WriteFile(path, saved);
  auto again = store.Load();
  FUZZ_CHECK_MSG(again.has_value(), saved);
  FUZZ_CHECK_MSG(again->ServerURL == loaded->ServerURL, saved);
  FUZZ_CHECK(again->SelectedNodeID == loaded->SelectedNodeID);
  return 0;
}
