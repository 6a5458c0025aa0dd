// Loading "preferences.json" from arbitrary file contents. The loader reads
// only files, so each input is written to one file in a directory made once
// per process. A load either fails or gives what the loading rules say (the
// members read one by one below), with a server URL that is never empty,
// and what Save writes of it is the four-line text that loads back to the
// same preferences.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "fuzz_check.h"
#include "json_tree.h"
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

std::string ReadBack(const std::string& path) {
  std::string out;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) fuzzcheck::Fail("open", __FILE__, __LINE__, path);
  char buffer[4096];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<size_t>(n));
  ::close(fd);
  return out;
}

// The preferences the rules give for a file, or nullopt where loading must
// fail.
std::optional<prefs::Preferences> Expected(std::string_view content) {
  using Kind = fuzztree::Value::Kind;
  prefs::Preferences p{std::string(prefs::DefaultServerURL), 0};
  auto tree = fuzztree::Parse(content);
  if (!tree) return std::nullopt;
  if (tree->kind == Kind::Null) return p;
  if (tree->kind != Kind::Object) return std::nullopt;
  for (const auto& member : tree->members) {
    const Kind kind = member.value.kind;
    if (fuzzcheck::KeyMatches(member.key, "server_url")) {
      if (kind == Kind::String) {
        p.ServerURL = member.value.text;
      } else if (kind != Kind::Null) {
        return std::nullopt;
      }
    } else if (fuzzcheck::KeyMatches(member.key, "selected_node_id")) {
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

  // What Save writes: four lines, replacing the file, and the same
  // preferences when read back.
  const std::string saved = prefs::Encode(*loaded);
  FUZZ_CHECK_MSG(std::count(saved.begin(), saved.end(), '\n') == 4, saved);
  FUZZ_CHECK_MSG(saved.starts_with("{\n\t\"server_url\": \"") && saved.ends_with("\n}\n"), saved);
  FUZZ_CHECK_MSG(
      saved.find("\n\t\"selected_node_id\": " + std::to_string(loaded->SelectedNodeID) + "\n}\n") != std::string::npos,
      saved);
  FUZZ_CHECK(store.Save(*loaded).has_value());
  auto written = ReadBack(path);
  FUZZ_CHECK_MSG(written == saved, written);
  auto again = store.Load();
  FUZZ_CHECK_MSG(again.has_value(), saved);
  FUZZ_CHECK_MSG(again->ServerURL == loaded->ServerURL, saved);
  FUZZ_CHECK(again->SelectedNodeID == loaded->SelectedNodeID);
  return 0;
}
