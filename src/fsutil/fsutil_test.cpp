#include "fsutil/fsutil.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include "test_env.h"

namespace fsutil {
namespace {

unsigned ModeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(CleanPathTest, Table) {
  struct Case {
    std::string input;
    std::string want;
  } cases[] = {
      {"", "."},
      {"/", "/"},
      {"a//b/", "a/b"},
      {"/a/./b/../c", "/a/c"},
      {"../a", "../a"},
      {"/../a", "/a"},
      {"a/../..", ".."},
      {"./", "."},
      {"/x/Quorvel/quorvel0.conf", "/x/Quorvel/quorvel0.conf"},
  };
  for (const auto& c : cases) EXPECT_EQ(CleanPath(c.input), c.want) << c.input;
  EXPECT_EQ(JoinPath("/state/", "../quorvel0.conf"), "/quorvel0.conf");
  EXPECT_EQ(DirName("/a/b/c.json"), "/a/b");
  EXPECT_EQ(DirName("c.json"), ".");
}

TEST(WriteFileAtomicTest, ModeWhateverTheUmask) {
  testsupport::TempDir tmp;
  for (mode_t umask : {0000, 0022, 0077}) {
    const mode_t old = ::umask(umask);
    ASSERT_TRUE(WriteFileAtomic(tmp.path() + "/f", "x").has_value());
    ::umask(old);
    EXPECT_EQ(ModeOf(tmp.path() + "/f"), 0600u) << std::oct << umask;
  }
  AtomicWriteOptions keep;
  keep.keep_existing_mode = true;
  ::chmod((tmp.path() + "/f").c_str(), 0640);
  ASSERT_TRUE(WriteFileAtomic(tmp.path() + "/f", "y", keep).has_value());
  EXPECT_EQ(ModeOf(tmp.path() + "/f"), 0640u);
  EXPECT_EQ(tmp.ReadFile("f"), "y");
  EXPECT_EQ(tmp.List(), std::vector<std::string>{"f"});
}

// Failures at every step leave the old file whole and no temporary file;
// these work as root too, unlike permission errors.
TEST(WriteFileAtomicTest, FailuresLeaveOldFileAndNoTemporary) {
  testsupport::TempDir tmp;
  const std::string path = tmp.WriteFile("state/f", "old contents");

  // A write the file-size limit refuses ("file too large").
  {
    struct sigaction ignore {};
    struct sigaction previous {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ignore, &previous);
    struct rlimit old {};
    ::getrlimit(RLIMIT_FSIZE, &old);
    struct rlimit small = old;
    small.rlim_cur = 4;
    ::setrlimit(RLIMIT_FSIZE, &small);
    auto result = WriteFileAtomic(path, "new contents that do not fit");
    ::setrlimit(RLIMIT_FSIZE, &old);
    ::sigaction(SIGXFSZ, &previous, nullptr);
    ASSERT_FALSE(result.has_value());
    EXPECT_NE(result.error().message().find("file too large"), std::string::npos) << result.error().message();
  }
  // No descriptor left for the temporary file.
  {
    struct rlimit old {};
    ::getrlimit(RLIMIT_NOFILE, &old);
    struct rlimit none = old;
    none.rlim_cur = 0;
    ::setrlimit(RLIMIT_NOFILE, &none);
    auto result = WriteFileAtomic(path, "new");
    ::setrlimit(RLIMIT_NOFILE, &old);
    ASSERT_FALSE(result.has_value());
    EXPECT_NE(result.error().message().find("too many open files"), std::string::npos) << result.error().message();
  }
  // A directory at the target makes the rename fail.
  ASSERT_EQ(::mkdir((tmp.path() + "/state/dir").c_str(), 0700), 0);
  EXPECT_FALSE(WriteFileAtomic(tmp.path() + "/state/dir", "new").has_value());

  EXPECT_EQ(tmp.ReadFile("state/f"), "old contents");
  EXPECT_EQ(tmp.List("state"), (std::vector<std::string>{"dir", "f"}));
}

TEST(MkdirAllTest, CreatesParentsAndRefusesFiles) {
  testsupport::TempDir tmp;
  const mode_t old = ::umask(0);
  ASSERT_TRUE(MkdirAll(tmp.path() + "/a/b/c", 0700).has_value());
  ::umask(old);
  EXPECT_EQ(ModeOf(tmp.path() + "/a"), 0700u);
  EXPECT_EQ(ModeOf(tmp.path() + "/a/b/c"), 0700u);
  EXPECT_TRUE(MkdirAll(tmp.path() + "/a/b", 0700).has_value());
  tmp.WriteFile("file", "");
  auto result = MkdirAll(tmp.path() + "/file/sub", 0700);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), "mkdir " + tmp.path() + "/file: not a directory");
}

}  // namespace
}  // namespace fsutil
