#include "fsutil/fsutil.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "test_env.h"

namespace fsutil {
namespace {

using testsupport::ModeOf;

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
  keep.keepExistingMode = true;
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

// The failure users meet most: a directory they may not write. Every store
// writes through here, so this is where it is shown that the old file stays
// whole, no temporary is left and the error says why.
TEST(WriteFileAtomicTest, UnwritableDirectoryKeepsOldFile) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into any directory";
  testsupport::TempDir tmp;
  const std::string path = tmp.WriteFile("state/f", "old");
  ASSERT_EQ(::chmod((tmp.path() + "/state").c_str(), 0500), 0);
  auto result = WriteFileAtomic(path, "new");
  ::chmod((tmp.path() + "/state").c_str(), 0700);
  ASSERT_FALSE(result.has_value());
  EXPECT_NE(result.error().message().find("permission denied"), std::string::npos) << result.error().message();
  EXPECT_EQ(tmp.ReadFile("state/f"), "old");
  EXPECT_EQ(tmp.List("state"), std::vector<std::string>{"f"});
}

// State files are read whole, so what is not a small regular file must fail
// before it is read: quickly, without holding its contents, without blocking.
TEST(ReadFileTest, RefusesWhatIsNotASmallRegularFile) {
  testsupport::TempDir tmp;
  const std::string limit = tmp.WriteFile("limit", std::string(64, 'x'));
  const std::string over = tmp.WriteFile("over", std::string(65, 'x'));
  const std::string sparse = tmp.WriteFile("sparse", "");
  ASSERT_EQ(::truncate(sparse.c_str(), off_t{1} << 36), 0);  // 64 GiB of holes
  const std::string fifo = tmp.path() + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string dir = tmp.path() + "/dir";
  ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
  const std::string zero = tmp.path() + "/zero";
  ASSERT_EQ(::symlink("/dev/zero", zero.c_str()), 0);
  struct Case {
    std::string path;
    std::string wantError;  // empty: read succeeds
  } cases[] = {
      {limit, ""},
      {over, "read " + over + ": file too large"},
      {sparse, "read " + sparse + ": file too large"},
      {fifo, "read " + fifo + ": not a regular file"},
      {zero, "read " + zero + ": not a regular file"},
      {dir, "read " + dir + ": is a directory"},
      {tmp.path() + "/missing", "open " + tmp.path() + "/missing: no such file or directory"},
  };
  for (const auto& c : cases) {
    auto read = ReadFile(c.path, 64);
    if (c.wantError.empty()) {
      ASSERT_TRUE(read.has_value()) << c.path << ": " << read.error().message();
      EXPECT_EQ(*read, std::string(64, 'x'));
    } else {
      ASSERT_FALSE(read.has_value()) << c.path;
      EXPECT_EQ(read.error().message(), c.wantError);
    }
  }
  EXPECT_TRUE(ReadFile(over).has_value());  // the default bound is far above any state file
}

// Replacing a symbolic link must neither write to the file it points to nor
// give the new file that file's mode.
TEST(WriteFileAtomicTest, ReplacesSymlinkInsteadOfWritingThrough) {
  testsupport::TempDir tmp;
  const std::string target = tmp.WriteFile("elsewhere/target", "theirs", 0644);
  const std::string link = tmp.path() + "/state/link";
  tmp.WriteFile("state/.keep", "");
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  AtomicWriteOptions keep;
  keep.keepExistingMode = true;
  ASSERT_TRUE(WriteFileAtomic(link, "ours", keep).has_value());
  struct stat st {};
  ASSERT_EQ(::lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(tmp.ReadFile("state/link"), "ours");
  EXPECT_EQ(tmp.ReadFile("elsewhere/target"), "theirs");
  EXPECT_EQ(ModeOf(target), 0644u);
}

// A run killed mid-write leaves its temporary behind, possibly holding a
// secret; the next save clears those of its own naming and nothing else.
TEST(WriteFileAtomicTest, RemovesLeftoverTemporariesOfItsOwnNaming) {
  testsupport::TempDir tmp;
  struct Case {
    std::string name;
    bool removed;
  } cases[] = {
      {".f-1.tmp", true}, {".f-4294967295.tmp", true}, {".f-12345678901.tmp", false},  // more digits than a 32-bit
                                                                                       // number has
      {".f-.tmp", false}, {".f-x1.tmp", false},        {".f-1.tmp.bak", false},       {".g-1.tmp", false},
      {"f-1.tmp", false},
  };
  for (const auto& c : cases) tmp.WriteFile(c.name, "left");
  AtomicWriteOptions options;
  options.tempPattern = ".f-*.tmp";
  ASSERT_TRUE(WriteFileAtomic(tmp.path() + "/f", "new", options).has_value());
  for (const auto& c : cases) EXPECT_TRUE(tmp.Exists(c.name)) << c.name;  // only when asked to

  options.removeLeftovers = true;
  ASSERT_TRUE(WriteFileAtomic(tmp.path() + "/f", "newer", options).has_value());
  for (const auto& c : cases) EXPECT_EQ(tmp.Exists(c.name), !c.removed) << c.name;
  EXPECT_EQ(tmp.ReadFile("f"), "newer");

  // Without a "*" the number ends the name.
  tmp.WriteFile("conf17", "");
  tmp.WriteFile("conf", "");
  RemoveTemporaries(tmp.path(), "conf");
  EXPECT_FALSE(tmp.Exists("conf17"));
  EXPECT_TRUE(tmp.Exists("conf"));
}

TEST(DirectoryLockTest, ExcludesOtherHoldersAndAddsNoFile) {
  testsupport::TempDir tmp;
  {
    auto held = LockDirectory(tmp.path());
    ASSERT_TRUE(held.has_value() && held->has_value()) << held.error().message();
    // Another descriptor, as another run would have, waits in vain.
    auto second = LockDirectory(tmp.path(), std::chrono::milliseconds(0));
    ASSERT_TRUE(second.has_value()) << second.error().message();
    EXPECT_FALSE(second->has_value());
    EXPECT_EQ(tmp.List(), std::vector<std::string>{});
  }
  auto freed = LockDirectory(tmp.path(), std::chrono::milliseconds(0));
  ASSERT_TRUE(freed.has_value());
  EXPECT_TRUE(freed->has_value());

  auto missing = LockDirectory(tmp.path() + "/missing");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().IsNotFound());
  EXPECT_FALSE(std::filesystem::exists(tmp.path() + "/missing"));
}

bool IsOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

// Each descriptor is closed once: by its last owner, or by assignment over it.
TEST(FileDescriptorTest, ClosesWhatItOwnsOnce) {
  const int first = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int second = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  {
    FileDescriptor owner(first);
    FileDescriptor moved(std::move(owner));
    EXPECT_EQ(owner.get(), -1);   // NOLINT(bugprone-use-after-move): a moved-from owner holds nothing
    EXPECT_EQ(owner.Close(), 0);  // NOLINT(bugprone-use-after-move)
    EXPECT_TRUE(IsOpen(first));
    moved = FileDescriptor(second);
    EXPECT_FALSE(IsOpen(first));
    EXPECT_TRUE(IsOpen(second));
  }
  EXPECT_FALSE(IsOpen(second));
}

// Only "others" count: group-writable directories are common (user private
// groups), and the owner is not looked at.
TEST(RequireNotWritableByOthersTest, RefusesOnlyOtherWritableDirectories) {
  testsupport::TempDir tmp;
  const std::string dir = tmp.path() + "/d";
  ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
  for (mode_t mode : {0700, 0750, 0770, 0775, 0555}) {
    ASSERT_EQ(::chmod(dir.c_str(), mode), 0);
    EXPECT_TRUE(RequireNotWritableByOthers(dir).has_value()) << std::oct << mode;
  }
  for (mode_t mode : {0777, 0703, 01777}) {
    ASSERT_EQ(::chmod(dir.c_str(), mode), 0);
    auto refused = RequireNotWritableByOthers(dir);
    ASSERT_FALSE(refused.has_value()) << std::oct << mode;
    EXPECT_EQ(refused.error().message(), "directory \"" + dir +
                                             "\" is writable by other users, who could swap the files in it; fix it "
                                             "with: chmod o-w \"" +
                                             dir + "\"");
  }
  ::chmod(dir.c_str(), 0700);
  EXPECT_TRUE(RequireNotWritableByOthers(tmp.path() + "/missing").has_value());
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
