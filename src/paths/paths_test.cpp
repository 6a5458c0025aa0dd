/*
 * Runs ConfigDir under chosen environment settings inside a temporary directory. It checks the
 * returned path and the 0700 mode of a new directory, the errors for missing or relative settings
 * and for a file in the way, and that an existing directory keeps its mode.
 */
#include "paths/paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "test_env.h"

namespace paths {
namespace {

TEST(ConfigDirTest, EnvironmentRules) {
  testsupport::TempDir tmp;
  // Cases with nullopt and with empty strings expect the same results. The second case expects
  // JoinPath to drop the repeated separators and the dot and dot-dot parts of $XDG_CONFIG_HOME.
  struct Case {
    std::optional<std::string> xdg;
    std::optional<std::string> home;
    std::string wantDir;    // relative to tmp, when it succeeds
    std::string wantError;  // when it fails
  } cases[] = {
      {tmp.path() + "/xdg", tmp.path() + "/home", "/xdg/Quorvel", ""},
      {tmp.path() + "/xdg//./a/../", std::nullopt, "/xdg/Quorvel", ""},
      {"", tmp.path() + "/home", "/home/.config/Quorvel", ""},
      {std::nullopt, tmp.path() + "/home/", "/home/.config/Quorvel", ""},
      {"relative/dir", tmp.path() + "/home", "", "path in $XDG_CONFIG_HOME is relative"},
      {std::nullopt, std::nullopt, "", "neither $XDG_CONFIG_HOME nor $HOME are defined"},
      {"", "", "", "neither $XDG_CONFIG_HOME nor $HOME are defined"},
  };
  for (const auto& c : cases) {
    testsupport::ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg);
    testsupport::ScopedEnv home("HOME", c.home);
    auto dir = ConfigDir();
    if (c.wantError.empty()) {
      ASSERT_TRUE(dir.has_value()) << dir.error().message();
      EXPECT_EQ(*dir, tmp.path() + c.wantDir);
      struct stat st {};
      ASSERT_EQ(::stat(dir->c_str(), &st), 0);
      // Only the permission bits are compared, not the file type.
      EXPECT_EQ(st.st_mode & 0777, 0700u);
    } else {
      ASSERT_FALSE(dir.has_value());
      EXPECT_EQ(dir.error().message(), c.wantError);
    }
  }
}

TEST(ConfigDirTest, FileInTheWayFails) {
  testsupport::TempDir tmp;
  // A regular file at the target name makes directory creation fail, and the message names the
  // operation and the path.
  tmp.WriteFile("Quorvel", "not a directory");
  testsupport::ScopedEnv xdg("XDG_CONFIG_HOME", tmp.path());
  auto dir = ConfigDir();
  ASSERT_FALSE(dir.has_value());
  EXPECT_EQ(dir.error().message(), "mkdir " + tmp.path() + "/Quorvel: not a directory");
}

TEST(ConfigDirTest, ExistingDirectoryKeepsItsMode) {
  testsupport::TempDir tmp;
  // chmod after mkdir sets 0755 whatever the umask, so the final check shows that MkdirAll leaves
  // an existing directory's mode unchanged.
  ASSERT_EQ(::mkdir((tmp.path() + "/Quorvel").c_str(), 0755), 0);
  ::chmod((tmp.path() + "/Quorvel").c_str(), 0755);
  testsupport::ScopedEnv xdg("XDG_CONFIG_HOME", tmp.path());
  ASSERT_TRUE(ConfigDir().has_value());
  struct stat st {};
  ASSERT_EQ(::stat((tmp.path() + "/Quorvel").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
}

}  // namespace
}  // namespace paths
