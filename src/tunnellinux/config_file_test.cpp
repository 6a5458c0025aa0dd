/*
 * Tests Controller's configuration writing and choice of path without running any program. A
 * controller is built over a given directory. writeConfig is checked for the line feed it adds at
 * the end, for mode 0600 over a looser file, for creating missing directories with mode 0700, and
 * for naming its temporary after the tunnel. configPath is checked to fall back to the state
 * directory under XDG_CONFIG_HOME when no directory is given.
 */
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

// Sets the process umask for its own lifetime and restores the previous mask on destruction, even
// when an ASSERT returns early; copying is deleted so that the old mask is restored only once.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t old_;
};

using testsupport::ModeOf;

// writeConfig and configPath run nothing.
Controller controllerIn(const std::string& dir) {
  return Controller("terminal", std::make_shared<OSRunner>(), dir, [] { return false; });
}

// A failed read turns into a marker text, so the comparison fails and shows a readable value.
std::string readFile(const std::string& path) { return fsutil::ReadFile(path).value_or("<unreadable>"); }

// Only a missing final \n is added: empty text becomes "\n", and a lone trailing \r becomes \r\n.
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
  // Every case writes the same tunnel in one directory, so each overwrites the last; the final
  // listing shows that no temporaries pile up.
  for (const auto& c : cases) {
    auto path = controller.writeConfig("quorvel0", c.text);
    ASSERT_TRUE(path.has_value()) << path.error().message();
    EXPECT_EQ(*path, dir.path() + "/quorvel0.conf");
    EXPECT_EQ(readFile(*path), c.want) << base::Quote(c.text);
  }
  EXPECT_EQ(dir.List(), std::vector<std::string>{"quorvel0.conf"});
}

// The file holds the private key: an older, looser file does not pass its
// mode on.
TEST(WriteConfigTest, ModeIs0600OverALooserFile) {
  testsupport::TempDir dir;
  dir.WriteFile("quorvel0.conf", "old\n", 0644);
  auto path = controllerIn(dir.path()).writeConfig("quorvel0", "PrivateKey = x");
  ASSERT_TRUE(path.has_value()) << path.error().message();
  EXPECT_EQ(ModeOf(*path), 0600u);
}

TEST(WriteConfigTest, CreatesMissingDirectoriesPrivate) {
  testsupport::TempDir dir;
  // umask 0 makes sure the 0700 checked below comes from writeConfig and not from a default mask.
  ScopedUmask umask(0);
  const std::string configDir = dir.path() + "/a/b";
  // The trailing "/./" shows that the returned path comes out as configDir/quorvel0.conf.
  auto path = controllerIn(configDir + "/./").writeConfig("quorvel0", "x\n");
  ASSERT_TRUE(path.has_value()) << path.error().message();
  EXPECT_EQ(*path, configDir + "/quorvel0.conf");
  EXPECT_EQ(ModeOf(dir.path() + "/a"), 0700u);
  EXPECT_EQ(ModeOf(configDir), 0700u);
}

// The rename fails when a directory stands at the target; its error names
// the temporary file, which shows how that name was made.
TEST(WriteConfigTest, TemporaryIsNamedAfterTheTunnel) {
  struct Case {
    std::string tunnelName;
    std::string tempPattern;
  } cases[] = {
      {"quorvel0", R"(quorvel0-(0|[1-9][0-9]{0,9})\.conf)"},
      {"a*b", R"(a\*b-(0|[1-9][0-9]{0,9})\.conf)"},
  };
  // a*b shows that a * inside the tunnel name is kept literally in the temporary's name; only the
  // number part varies.
  for (const auto& c : cases) {
    testsupport::TempDir dir;
    const std::string target = dir.path() + "/" + c.tunnelName + ".conf";
    // A directory at the target makes the final rename fail after the temporary exists, so the
    // error message carries the temporary's path.
    std::filesystem::create_directory(target);
    auto path = controllerIn(dir.path()).writeConfig(c.tunnelName, "x\n");
    ASSERT_FALSE(path.has_value());
    std::smatch match;
    const std::string message = path.error().message();
    // The name must follow a slash and come before a space, so the match covers the whole file
    // name and not part of a longer one.
    EXPECT_TRUE(std::regex_search(message, match, std::regex("/" + c.tempPattern + " "))) << message;
  }
}

TEST(ConfigPathTest, EmptyDirectoryMeansStateDirectory) {
  testsupport::TempDir dir;
  testsupport::ScopedEnv config("XDG_CONFIG_HOME", dir.path() + "/config");
  // An empty directory makes configPath ask for the state directory, which lies under
  // XDG_CONFIG_HOME here; the mode check shows it is created with mode 0700.
  auto path = controllerIn("").configPath("quorvel0");
  ASSERT_TRUE(path.has_value()) << path.error().message();
  EXPECT_EQ(*path, dir.path() + "/config/Quorvel/quorvel0.conf");
  EXPECT_EQ(ModeOf(dir.path() + "/config/Quorvel"), 0700u);
}

}  // namespace
}  // namespace tunnellinux
