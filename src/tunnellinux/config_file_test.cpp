#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <regex>

#include "base/quote.h"
#include "fsutil/fsutil.h"
#include "support/test_env.h"
#include "tunnellinux/controller.h"

namespace tunnellinux {
namespace {

class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t old_;
};

mode_t modeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// writeConfig runs nothing; a controller without a runner is enough.
Controller controllerIn(const std::string& dir) {
  return Controller("terminal", nullptr, dir, [] { return false; });
}

std::string readFile(const std::string& path) { return fsutil::ReadFile(path).value_or("<unreadable>"); }

TEST(WriteConfigTest, EndsWithOneLineFeed) {
  struct Case {
    std::string text;
    std::string want;
  } cases[] = {
      {"", "\n"},
      {"[Interface]", "[Interface]\n"},
      {"[Interface]\n", "[Interface]\n"},
      {"[Interface]\n\n\n", "[Interface]\n\n\n"},
      {"[Interface]\r\n", "[Interface]\r\n"},
      {"[Interface]\r", "[Interface]\r\n"},
  };
  testsupport::TempDir dir;
  Controller controller = controllerIn(dir.path());
  for (const auto& c : cases) {
    auto path = controller.writeConfig("quorvel0", c.text);
    ASSERT_TRUE(path.has_value()) << path.error().message();
    EXPECT_EQ(*path, dir.path() + "/quorvel0.conf");
    EXPECT_EQ(readFile(*path), c.want) << base::Quote(c.text);
  }
  EXPECT_EQ(dir.List(), std::vector<std::string>{"quorvel0.conf"});
}

TEST(WriteConfigTest, ModeIs0600WhateverTheUmask) {
  for (mode_t mask : {mode_t{0}, mode_t{022}, mode_t{077}}) {
    testsupport::TempDir dir;
    // An older, looser file does not pass its mode on.
    dir.WriteFile("quorvel0.conf", "old\n", 0644);
    ScopedUmask umask(mask);
    auto path = controllerIn(dir.path()).writeConfig("quorvel0", "PrivateKey = x");
    ASSERT_TRUE(path.has_value()) << path.error().message();
    EXPECT_EQ(modeOf(*path), 0600u) << "umask " << mask;
  }
}

TEST(WriteConfigTest, CreatesMissingDirectoriesPrivate) {
  testsupport::TempDir dir;
  ScopedUmask umask(0);
  const std::string configDir = dir.path() + "/a/b";
  auto path = controllerIn(configDir + "/./").writeConfig("quorvel0", "x\n");
  ASSERT_TRUE(path.has_value()) << path.error().message();
  EXPECT_EQ(*path, configDir + "/quorvel0.conf");
  EXPECT_EQ(modeOf(dir.path() + "/a"), 0700u);
  EXPECT_EQ(modeOf(configDir), 0700u);
}

// The rename fails when a directory stands at the target; its error names
// the temporary file, which shows how that name was made.
TEST(WriteConfigTest, DirectoryAtTargetFailsAndLeavesNoTemporaryFile) {
  struct Case {
    std::string tunnelName;
    std::string tempPattern;
  } cases[] = {
      {"quorvel0", R"(quorvel0-(0|[1-9][0-9]{0,9})\.conf)"},
      {"a*b", R"(a\*b-(0|[1-9][0-9]{0,9})\.conf)"},
  };
  for (const auto& c : cases) {
    testsupport::TempDir dir;
    const std::string target = dir.path() + "/" + c.tunnelName + ".conf";
    std::filesystem::create_directory(target);
    auto path = controllerIn(dir.path()).writeConfig(c.tunnelName, "x\n");
    ASSERT_FALSE(path.has_value());
    std::smatch match;
    const std::string message = path.error().message();
    ASSERT_TRUE(std::regex_search(message, match, std::regex("/" + c.tempPattern + " "))) << message;
    EXPECT_LE(std::stoull(match[1].str()), 4294967295ull);
    EXPECT_EQ(dir.List(), std::vector<std::string>{c.tunnelName + ".conf"});
  }
}

TEST(WriteConfigTest, UnwritableDirectoryKeepsOldFile) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into any directory";
  testsupport::TempDir dir;
  dir.WriteFile("quorvel0.conf", "old\n");
  ASSERT_EQ(::chmod(dir.path().c_str(), 0500), 0);
  auto path = controllerIn(dir.path()).writeConfig("quorvel0", "new\n");
  ::chmod(dir.path().c_str(), 0700);
  ASSERT_FALSE(path.has_value());
  EXPECT_NE(path.error().message().find("permission denied"), std::string::npos) << path.error().message();
  EXPECT_EQ(readFile(dir.path() + "/quorvel0.conf"), "old\n");
  EXPECT_EQ(dir.List(), std::vector<std::string>{"quorvel0.conf"});
}

TEST(ConfigPathTest, EmptyDirectoryMeansStateDirectory) {
  testsupport::TempDir dir;
  testsupport::ScopedEnv config("XDG_CONFIG_HOME", dir.path() + "/config");
  auto path = controllerIn("").configPath("quorvel0");
  ASSERT_TRUE(path.has_value()) << path.error().message();
  EXPECT_EQ(*path, dir.path() + "/config/Quorvel/quorvel0.conf");
  EXPECT_EQ(modeOf(dir.path() + "/config/Quorvel"), 0700u);
}

}  // namespace
}  // namespace tunnellinux
