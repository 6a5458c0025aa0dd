// The built program against state files it did not write: directories,
// FIFOs, devices and huge files where a small file belongs, unreadable
// files, symbolic links into other places, a read-only or full file system.
// Whatever the command, it must end with one error line and exit status 1
// (or succeed where failing is not its way), and leave every file as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>

#include "fake_tools.h"
#include "program.h"
#include "program_fixture.h"
#include "test_env.h"

namespace {

using testsupport::ProgramResult;

const std::string kPrefs = "Quorvel/preferences.json";
const std::string kToken = "Quorvel/secrets/YXV0aF90b2tlbg.secret";
const std::string kKey = "Quorvel/secrets/cHJpdmF0ZV9rZXk.secret";
const std::string kConf = "Quorvel/quorvel0.conf";

// Nothing listens on port 1: requests fail at once.
const std::string kDeadServer = "http://127.0.0.1:1";

// Every entry under `root` with what a change would show: kind, mode and,
// for small files, the contents (a larger one, such as a huge sparse file,
// is described by its size, not read).
std::map<std::string, std::string> Tree(const std::string& root) {
  std::map<std::string, std::string> tree;
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(root, error);
       it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    const std::string path = it->path().string();
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) continue;
    std::string what = std::to_string(st.st_mode & 07777) + " ";
    if (S_ISLNK(st.st_mode)) {
      what += "link to " + std::filesystem::read_symlink(path, error).string();
    } else if (S_ISDIR(st.st_mode)) {
      what += "directory";
    } else if (!S_ISREG(st.st_mode)) {
      what += "special";
    } else if (st.st_size > 4096) {
      what += "size " + std::to_string(st.st_size);
    } else {
      int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      char buffer[4096];
      ssize_t n = 0;
      what += "file ";
      while (fd >= 0 && (n = ::read(fd, buffer, sizeof buffer)) > 0) what.append(buffer, static_cast<size_t>(n));
      if (fd < 0) what += "(unreadable)";
      if (fd >= 0) ::close(fd);
    }
    tree[path.substr(root.size())] = what;
  }
  return tree;
}

// A failure as the user must see it: nothing on standard output, one line
// on standard error that says what went wrong, exit status 1.
void ExpectOneErrorLine(const ProgramResult& result, const std::string& wantInError) {
  EXPECT_EQ(result.exitStatus, 1) << result.err;
  EXPECT_EQ(result.out, "");
  ASSERT_FALSE(result.err.empty());
  EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;
  EXPECT_NE(result.err.find(wantInError), std::string::npos) << result.err;
}

// A tmpfs on `dir` in a mount namespace of this thread's own, so that no
// other process sees it; the programs the test starts inherit it.
class PrivateTmpfs {
 public:
  PrivateTmpfs(std::string dir, const std::string& options) : dir_(std::move(dir)) {
    if (::geteuid() != 0) {
      skipReason_ = "mounting needs root";
      return;
    }
    if (::unshare(CLONE_NEWNS) != 0) {
      skipReason_ = std::string("no mount namespace: ") + std::strerror(errno);
      return;
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", dir_.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      skipReason_ = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
      return;
    }
    mounted_ = true;
  }
  ~PrivateTmpfs() {
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
  }
  PrivateTmpfs(const PrivateTmpfs&) = delete;
  PrivateTmpfs& operator=(const PrivateTmpfs&) = delete;

  const std::string& skipReason() const { return skipReason_; }
  bool SetReadOnly(bool readOnly) {
    const unsigned long flags = MS_REMOUNT | (readOnly ? MS_RDONLY : 0);
    return ::mount(nullptr, dir_.c_str(), nullptr, flags, nullptr) == 0;
  }

 private:
  std::string dir_;
  std::string skipReason_;
  bool mounted_ = false;
};

class HostileFilesTest : public testsupport::ProgramFixture {
 protected:
  std::string Path(const std::string& name) const { return state_.path() + "/" + name; }

  // A signed-in state with a key, as a few runs would have left it.
  void WriteSignedInState() {
    state_.WriteFile(kPrefs, "{\n\t\"server_url\": \"" + kDeadServer + "\",\n\t\"selected_node_id\": 3\n}\n");
    state_.WriteFile(kToken, "stored-token");
    state_.WriteFile(kKey, "stored-key");
    ::chmod(Path("Quorvel").c_str(), 0700);
    ::chmod(Path("Quorvel/secrets").c_str(), 0700);
  }

  // Signs in to `service` (password "pw") and checks it worked.
  void SignIn(const testsupport::DevService& service, const std::map<std::string, std::optional<std::string>>& env) {
    ProgramResult signin = Run({"signin", "--server", service.url(), "--email", "demo@quorvel.test"},
                               {{"QUORVEL_PASSWORD", "pw"}, {"PATH", env.at("PATH")}});
    ASSERT_EQ(signin.exitStatus, 0) << signin.err;
  }

  // Every command, run with a state directory that may not be changed; what
  // each may do is in the table. Runs "signout" last because it deletes the
  // token before its failing save, and a delete may work where a write
  // cannot.
  void RunEveryCommandAgainstSpoiledState(const std::map<std::string, std::optional<std::string>>& env,
                                          const std::string& reason, bool deletesWork) {
    const auto before = Tree(state_.path());
    struct Case {
      std::vector<std::string> args;
      int exitStatus;
    } cases[] = {
        {{"help"}, 0},
        {{"status"}, 0},  // its refresh fails at the save, which status ignores
        {{"nodes"}, 1},
        {{"select-node", "2"}, 1},
        {{"connect"}, 1},
        {{"disconnect"}, 1},
        {{"signin", "--email", "demo@quorvel.test", "--password", "pw"}, 1},
        {{"signout"}, 1},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.args[0]);
      ProgramResult result = Run(c.args, env);
      if (c.exitStatus == 0) {
        EXPECT_EQ(result.exitStatus, 0) << result.err;
        EXPECT_EQ(result.err.find(reason), std::string::npos) << result.err;
      } else {
        ExpectOneErrorLine(result, reason);
      }
      auto want = before;
      if (c.args[0] == "signout" && deletesWork) want.erase("/" + kToken);
      EXPECT_EQ(Tree(state_.path()), want);
    }
  }
};

// What stands where a small state file belongs makes every command fail at
// start-up, "help" and "status" included: quickly, with one line naming the
// file, reading no more than a small file's worth, and changing nothing.
TEST_F(HostileFilesTest, UnusableStateFileStopsEveryCommand) {
  WriteSignedInState();
  const ProgramResult baseline = Run({"status"});
  ASSERT_EQ(baseline.exitStatus, 0) << baseline.err;

  using Spoil = std::function<void(const std::string& path)>;
  const Spoil directory = [](const std::string& path) {
    ::unlink(path.c_str());
    ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
  };
  const Spoil fifo = [](const std::string& path) {
    ::unlink(path.c_str());
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  };
  const Spoil device = [](const std::string& path) {
    ::unlink(path.c_str());
    ASSERT_EQ(::symlink("/dev/zero", path.c_str()), 0);
  };
  // Holes cost no disk; a program that reads the file whole still has to
  // hold half a gibibyte of zeros.
  const Spoil huge = [](const std::string& path) { ASSERT_EQ(::truncate(path.c_str(), off_t{512} << 20), 0); };
  struct Kind {
    const char* name;
    Spoil spoil;
    std::string reason;
  } kinds[] = {
      {"directory", directory, ": is a directory"},
      {"fifo", fifo, ": not a regular file"},
      {"endless device", device, ": not a regular file"},
      {"huge sparse file", huge, ": file too large"},
  };
  const std::vector<std::vector<std::string>> commands = {
      {"help"},
      {"status"},
      {"nodes"},
      {"select-node", "3"},
      {"connect"},
      {"disconnect"},
      {"signin", "--email", "a@b", "--password", "pw", "--server", kDeadServer},
      {"signout"},
  };
  for (const std::string& file : {kPrefs, kToken}) {
    for (const auto& kind : kinds) {
      SCOPED_TRACE(file + " as " + kind.name);
      WriteSignedInState();
      kind.spoil(Path(file));
      const auto before = Tree(state_.path());
      for (const auto& args : commands) {
        SCOPED_TRACE(args[0]);
        ProgramResult result = Run(args);
        ExpectOneErrorLine(result, "read " + Path(file) + kind.reason);
        EXPECT_LT(result.peakRssKiB, baseline.peakRssKiB + 64 * 1024);
        EXPECT_EQ(Tree(state_.path()), before);
      }
      std::filesystem::remove_all(Path(file));
    }
  }
  // The private key is read by "connect" alone, before it asks the service
  // for anything; the other commands do not look at it.
  for (const auto& kind : kinds) {
    SCOPED_TRACE(std::string("key as ") + kind.name);
    WriteSignedInState();
    kind.spoil(Path(kKey));
    const auto before = Tree(state_.path());
    ProgramResult connect = Run({"connect"});
    ExpectOneErrorLine(connect, "read " + Path(kKey) + kind.reason);
    EXPECT_LT(connect.peakRssKiB, baseline.peakRssKiB + 64 * 1024);
    EXPECT_EQ(Run({"status"}).exitStatus, 0);
    EXPECT_EQ(Tree(state_.path()), before);
    std::filesystem::remove_all(Path(kKey));
  }
}

// Root reads anything, so this runs as another user (unit.unprivileged).
TEST_F(HostileFilesTest, UnreadableStateFileStopsEveryCommand) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads files whatever their mode";
  for (const std::string& file : {kPrefs, kToken}) {
    SCOPED_TRACE(file);
    WriteSignedInState();
    ASSERT_EQ(::chmod(Path(file).c_str(), 0), 0);
    const auto before = Tree(state_.path());
    for (const auto& args : std::vector<std::vector<std::string>>{{"help"}, {"status"}, {"connect"}, {"signout"}}) {
      ProgramResult result = Run(args);
      ExpectOneErrorLine(result, "open " + Path(file) + ": permission denied");
      EXPECT_EQ(Tree(state_.path()), before) << args[0];
    }
    ::chmod(Path(file).c_str(), 0600);
  }
}

// Symbolic links are read through, so a state file kept elsewhere still
// counts; but every write replaces the link with a file of our own and never
// writes to, truncates or creates the file it points to. A link that the
// program rewrote through could make it clobber any file its user (or root,
// under sudo) may write.
TEST_F(HostileFilesTest, SymlinkedStateFilesAreReadButNeverWrittenThrough) {
  testsupport::DevService service({"--password", "pw"});
  if (!service.ok()) GTEST_SKIP() << "QUORVEL_DEVSERVICE is not set or did not start";
  testsupport::FakeTools tools({"awg", "awg-quick", "sudo"}, testsupport::FakeTools::SearchPath::kFakesAndSystem);
  std::map<std::string, std::optional<std::string>> env = {{"PATH", tools.BinDir() + ":/usr/bin:/bin"}};

  testsupport::TempDir elsewhere;
  elsewhere.WriteFile("prefs.json", "{\"server_url\": \"" + service.url() + "\", \"selected_node_id\": 0}\n", 0644);
  elsewhere.WriteFile("token", "outside-token", 0644);
  elsewhere.WriteFile("key", "not a key", 0644);
  ASSERT_EQ(::mkdir(Path("Quorvel").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(Path("Quorvel/secrets").c_str(), 0700), 0);
  // The configuration link dangles: writing through it would create the file.
  const auto linkEverything = [&] {
    const std::pair<std::string, std::string> links[] = {
        {kPrefs, "prefs.json"}, {kToken, "token"}, {kKey, "key"}, {kConf, "nothing-here.conf"}};
    for (const auto& [file, target] : links) {
      ::unlink(Path(file).c_str());
      ASSERT_EQ(::symlink((elsewhere.path() + "/" + target).c_str(), Path(file).c_str()), 0);
    }
  };
  linkEverything();
  auto outside = Tree(elsewhere.path());

  // Read through: the server and the (refused) token come from the linked files.
  ProgramResult status = Run({"status"}, env);
  EXPECT_EQ(status.exitStatus, 0);
  EXPECT_EQ(status.out, "Server: " + service.url() + "\nSigned in: yes\nTunnel: Disconnected\n");
  EXPECT_EQ(Tree(elsewhere.path()), outside);
  SignIn(service, env);
  EXPECT_EQ(Tree(elsewhere.path()), outside);

  // From here on the linked token is a good one, and every command starts
  // with all four files linked again.
  const std::string token = state_.ReadFile(kToken);
  ASSERT_NE(token, "outside-token");
  elsewhere.WriteFile("token", token, 0644);
  outside = Tree(elsewhere.path());
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> rewritten;  // the links the command replaces
  } cases[] = {
      {{"nodes"}, {kPrefs}},
      {{"select-node", "2"}, {kPrefs}},
      {{"connect"}, {kPrefs, kKey, kConf}},  // the key is no key: a new one replaces it
      {{"disconnect"}, {kPrefs}},
      {{"signout"}, {kPrefs}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    linkEverything();
    ProgramResult result = Run(c.args, env);
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(Tree(elsewhere.path()), outside);
    for (const std::string& file : c.rewritten) {
      struct stat st {};
      ASSERT_EQ(::lstat(Path(file).c_str(), &st), 0) << file;
      EXPECT_TRUE(S_ISREG(st.st_mode)) << file;
      // Not the mode of the file the link pointed to.
      EXPECT_EQ(st.st_mode & 07777, 0600u) << file;
    }
  }
  // Signing out deleted the token link, not what it pointed to.
  EXPECT_FALSE(state_.Exists(kToken));
}

// A state directory on a read-only file system: commands that only read
// work, every write fails with one line saying why, and nothing changes.
TEST_F(HostileFilesTest, ReadOnlyStateDirectory) {
  PrivateTmpfs mount(state_.path(), "size=1m,mode=0700");
  if (!mount.skipReason().empty()) GTEST_SKIP() << mount.skipReason();

  // Not even the state directory can be made: every command stops.
  ASSERT_TRUE(mount.SetReadOnly(true));
  ProgramResult fresh = Run({"status"});
  ExpectOneErrorLine(fresh, "mkdir " + Path("Quorvel") + ": read-only file system");
  EXPECT_EQ(Tree(state_.path()), (std::map<std::string, std::string>{}));
  ASSERT_TRUE(mount.SetReadOnly(false));

  testsupport::DevService service({"--password", "pw"});
  if (!service.ok()) GTEST_SKIP() << "QUORVEL_DEVSERVICE is not set or did not start";
  testsupport::FakeTools tools({"awg", "awg-quick", "sudo"}, testsupport::FakeTools::SearchPath::kFakesAndSystem);
  std::map<std::string, std::optional<std::string>> env = {{"PATH", tools.BinDir() + ":/usr/bin:/bin"}};
  SignIn(service, env);
  ASSERT_TRUE(mount.SetReadOnly(true));
  RunEveryCommandAgainstSpoiledState(env, ": read-only file system", false);
}

// A full file system: every write fails with one line saying why, the
// earlier files stay whole and no temporary file is left taking space.
TEST_F(HostileFilesTest, FullStateFileSystem) {
  PrivateTmpfs mount(state_.path(), "size=256k,mode=0700");
  if (!mount.skipReason().empty()) GTEST_SKIP() << mount.skipReason();
  testsupport::DevService service({"--password", "pw"});
  if (!service.ok()) GTEST_SKIP() << "QUORVEL_DEVSERVICE is not set or did not start";
  testsupport::FakeTools tools({"awg", "awg-quick", "sudo"}, testsupport::FakeTools::SearchPath::kFakesAndSystem);
  std::map<std::string, std::optional<std::string>> env = {{"PATH", tools.BinDir() + ":/usr/bin:/bin"}};
  SignIn(service, env);
  // Sign-out deletes the token before its save; a second link keeps the
  // token's space taken, so the disk stays full for that save too.
  ASSERT_EQ(::link(Path(kToken).c_str(), Path("token-pinned").c_str()), 0);

  int fd = ::open(Path("filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  const std::string block(4096, 'f');
  while (::write(fd, block.data(), block.size()) > 0) {
  }
  const int full = errno;
  ::close(fd);
  ASSERT_EQ(full, ENOSPC);
  RunEveryCommandAgainstSpoiledState(env, ": no space left on device", true);
}

}  // namespace
