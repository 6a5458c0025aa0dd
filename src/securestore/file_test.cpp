/*
 * Tests for FileStore against a real temporary directory. NewFileStore creates the whole directory
 * chain with mode 0700, and keys map to unpadded URL-safe base64 file names. Values, empty ones
 * included, come back byte for byte, and Set leaves the file at mode 0600 whatever mode it had
 * before. Other tests bind Set and Get to one size limit and make Get refuse a directory others
 * can write. They also check that Set and Delete clear only their own key's leftover temporaries,
 * and that a read error is reported instead of a missing secret.
 */
#include "securestore/file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "test_env.h"

namespace securestore {
namespace {

using testsupport::ModeOf;

TEST(FileStoreTest, FileNamesAreUnpaddedUrlSafeBase64) {
  testsupport::TempDir tmp;
  auto store = NewFileStore(tmp.path() + "/a/secrets");
  ASSERT_TRUE(store.has_value());
  // The new parent gets 0700 as well as the store directory, not just the last one in the chain.
  EXPECT_EQ(ModeOf(tmp.path() + "/a"), 0700u);
  EXPECT_EQ(ModeOf(tmp.path() + "/a/secrets"), 0700u);
  struct Case {
    std::string key;
    std::string file;
  } cases[] = {
      {"auth_token", "YXV0aF90b2tlbg.secret"},
      {"private_key", "cHJpdmF0ZV9rZXk.secret"},
      {"\xfb\xff", "-_8.secret"},  // the URL-safe alphabet, no padding
      {"", ".secret"},
  };
  // path only builds names and creates no file, so these checks need no Set.
  for (const auto& c : cases) EXPECT_EQ(store->path(c.key), tmp.path() + "/a/secrets/" + c.file);
}

TEST(FileStoreTest, SetGetDeleteKeepBytesExactly) {
  testsupport::TempDir tmp;
  auto store = NewFileStore(tmp.path());
  ASSERT_TRUE(store.has_value());

  // Getting and deleting a key that was never set both succeed: Get reports found false, and
  // Delete does not fail on a missing file.
  auto missing = store->Get("auth_token");
  ASSERT_TRUE(missing.has_value());
  EXPECT_FALSE(missing->found);
  EXPECT_TRUE(store->Delete("auth_token").has_value());

  // Spaces and newlines at both ends show that the store neither trims nor appends anything.
  const std::string value = " token with spaces \n\n";
  ASSERT_TRUE(store->Set("auth_token", value).has_value());
  // The file on disk holds exactly the value, with no framing around it.
  EXPECT_EQ(tmp.ReadFile("YXV0aF90b2tlbg.secret"), value);
  auto got = store->Get("auth_token");
  ASSERT_TRUE(got.has_value());
  EXPECT_TRUE(got->found);
  EXPECT_EQ(got->value, value);

  ASSERT_TRUE(store->Set("auth_token", "").has_value());
  got = store->Get("auth_token");
  ASSERT_TRUE(got.has_value());
  EXPECT_TRUE(got->found);  // an empty file is still a stored value
  EXPECT_EQ(got->value, "");

  // After Delete the directory must be empty: neither Set left a temporary behind.
  ASSERT_TRUE(store->Delete("auth_token").has_value());
  EXPECT_FALSE(store->Get("auth_token")->found);
  EXPECT_EQ(tmp.List(), std::vector<std::string>{});
}

// Whatever mode an existing secret file had, it must not stay readable by
// others once a new secret is written to it.
TEST(FileStoreTest, SetTightensLooseMode) {
  testsupport::TempDir tmp;
  auto store = NewFileStore(tmp.path());
  ASSERT_TRUE(store.has_value());
  // Two looser modes and one owner-only read mode all end at 0600; 0400 also shows that Set
  // succeeds over a file its owner cannot write.
  for (unsigned mode : {0644u, 0666u, 0400u}) {
    std::string path = tmp.WriteFile("YXV0aF90b2tlbg.secret", "old", mode);
    // With umask 0 nothing masks the mode, so 0600 must come from Set itself; the old mask is
    // restored before any ASSERT can return early.
    const mode_t old = ::umask(0);
    const bool set = store->Set("auth_token", "new").has_value();
    ::umask(old);
    ASSERT_TRUE(set);
    EXPECT_EQ(ModeOf(path), 0600u) << std::oct << mode;
    EXPECT_EQ(tmp.ReadFile("YXV0aF90b2tlbg.secret"), "new");
  }
}

// What Set stores must read back, or one oversized token would stop every
// later run at its start: writer and reader share one bound.
TEST(FileStoreTest, SetRefusesWhatGetCouldNotReadBack) {
  testsupport::TempDir tmp;
  auto store = NewFileStore(tmp.path());
  ASSERT_TRUE(store.has_value());
  // Exactly kMaxSecretBytes is accepted; the refused case below is one byte more.
  const std::string largest(kMaxSecretBytes, 't');
  ASSERT_TRUE(store->Set("auth_token", largest).has_value());
  auto got = store->Get("auth_token");
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(got->value, largest);

  auto refused = store->Set("auth_token", largest + "t");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "refusing to store \"auth_token\": its " + std::to_string(kMaxSecretBytes + 1) +
                                           " bytes are more than the " + std::to_string(kMaxSecretBytes) +
                                           " a secret may hold");
  // The refused Set wrote nothing: the old value is still there and no temporary was left.
  EXPECT_EQ(store->Get("auth_token")->value, largest);
  EXPECT_EQ(tmp.List(), std::vector<std::string>{"YXV0aF90b2tlbg.secret"});
}

TEST(FileStoreTest, GetRefusesADirectoryOthersCanWrite) {
  testsupport::TempDir tmp;
  const std::string dir = tmp.path() + "/secrets";
  auto store = NewFileStore(dir);
  ASSERT_TRUE(store.has_value());
  ASSERT_TRUE(store->Set("auth_token", "tok").has_value());
  // 0777 makes the directory writable by others; Get must refuse even though the secret file
  // itself is unchanged.
  ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
  auto refused = store->Get("auth_token");
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().message().find("chmod o-w \"" + dir + "\""), std::string::npos)
      << refused.error().message();
  // 0770 still allows group write and Get succeeds, so only write by others is refused.
  ASSERT_EQ(::chmod(dir.c_str(), 0770), 0);
  EXPECT_EQ(store->Get("auth_token")->value, "tok");
}

// A killed write leaves ".<file>-<n>.tmp" holding the secret; the next Set
// or Delete of that key removes it, and leaves other keys' alone.
TEST(FileStoreTest, SetAndDeleteRemoveTheKeysLeftoverTemporaries) {
  testsupport::TempDir tmp;
  auto store = NewFileStore(tmp.path());
  ASSERT_TRUE(store.has_value());
  const std::string tokenLeftover = ".YXV0aF90b2tlbg.secret-2301.tmp";
  const std::string keyLeftover = ".cHJpdmF0ZV9rZXk.secret-77.tmp";
  // The unary + turns each captureless lambda into a plain function pointer, so both have one type
  // and fit in one initializer list.
  for (auto operation : {+[](FileStore& s) { return s.Set("auth_token", "tok"); },
                         +[](FileStore& s) { return s.Delete("auth_token"); }}) {
    // The leftovers are written again on each pass, since the Set pass removes the token's
    // leftover.
    tmp.WriteFile(tokenLeftover, "old-token");
    tmp.WriteFile(keyLeftover, "old-key");
    ASSERT_TRUE(operation(*store).has_value());
    EXPECT_FALSE(tmp.Exists(tokenLeftover));
    // The pattern is built from this key's file name, so another key's leftover does not match it.
    EXPECT_TRUE(tmp.Exists(keyLeftover));
  }
}

TEST(FileStoreTest, ReadErrorIsReported) {
  testsupport::TempDir tmp;
  auto store = NewFileStore(tmp.path());
  ASSERT_TRUE(store.has_value());
  // A directory at the secret's path is a read error, not a missing file, so Get fails instead of
  // reporting found false.
  ASSERT_EQ(::mkdir(store->path("auth_token").c_str(), 0700), 0);
  auto got = store->Get("auth_token");
  ASSERT_FALSE(got.has_value());
  EXPECT_NE(got.error().message().find("is a directory"), std::string::npos) << got.error().message();
}

}  // namespace
}  // namespace securestore
