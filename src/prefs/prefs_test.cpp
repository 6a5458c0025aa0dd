/*
 * Tests for prefs::Store, each working in its own temporary directory so that no case sees
 * another's files. A table of file contents drives Load through missing, partial, null,
 * case-varied and malformed JSON, and each case checks either the decoded fields or the exact
 * error text. Further tests pin Save's exact four-line text and its round trip, and check that
 * Save keeps an existing file's mode. Others check that Update rereads the file and removes a
 * leftover temporary, and that a directory at the path fails both Load and Save.
 */
#include "prefs/prefs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "test_env.h"

namespace prefs {
namespace {

// The table sets out the decoding rules. A missing, null or empty server_url falls back to the
// default, but a blank one is kept. Keys match whatever their case, and the last matching member
// wins whether or not its case is exact.
TEST(PreferencesTest, LoadRules) {
  const std::string kDefault(DefaultServerURL);
  struct Case {
    std::string name;
    std::optional<std::string> file;  // nullopt: no file at all
    std::string wantURL;
    int64_t wantNode;
    std::string wantError;  // empty when Load succeeds
  } cases[] = {
      {"missing file", std::nullopt, kDefault, 0, ""},
      {"only node", R"({"selected_node_id": 7})", kDefault, 7, ""},
      {"empty url", R"({"server_url": "", "selected_node_id": 3})", kDefault, 3, ""},
      {"blank url kept", R"({"server_url": " "})", " ", 0, ""},
      {"nulls", R"({"server_url": null, "selected_node_id": null})", kDefault, 0, ""},
      {"null document", "null", kDefault, 0, ""},
      {"case-insensitive keys", R"({"Server_URL": "https://a", "SELECTED_NODE_ID": 4})", "https://a", 4, ""},
      {"exact key wins when later", R"({"SERVER_URL": "https://b", "server_url": "https://a"})", "https://a", 0, ""},
      {"later member wins", R"({"server_url": "https://a", "SERVER_URL": "https://b"})", "https://b", 0, ""},
      {"unknown members", R"({"theme": "dark", "selected_node_id": 2})", kDefault, 2, ""},
      {"empty file", "", "", 0, "unexpected end of JSON input"},
      {"truncated", "{\n\t\"server_url\": \"htt", "", 0, "unexpected end of JSON input"},
      {"string id", R"({"selected_node_id": "7"})", "", 0,
       "json: cannot decode string into \"selected_node_id\" of type integer"},
      {"fraction id", R"({"selected_node_id": 7.5})", "", 0,
       "json: cannot decode number 7.5 into \"selected_node_id\" of type integer"},
      {"huge id", R"({"selected_node_id": 9223372036854775808})", "", 0,
       "json: cannot decode number 9223372036854775808 into \"selected_node_id\" of type integer"},
      {"array", "[]", "", 0, "json: cannot decode array into value of type object"},
      {"trailing data", "{} {}", "", 0, "invalid character '{' at offset 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh directory for each case, so a file written for one case never lingers into a case
    // that expects no file.
    testsupport::TempDir tmp;
    if (c.file) tmp.WriteFile("preferences.json", *c.file);
    // The path is built by hand rather than through NewStore, so the test never touches the real
    // state directory.
    auto loaded = Store(tmp.path() + "/preferences.json").Load();
    if (c.wantError.empty()) {
      // ASSERT returns from the whole test, so one failing case hides the later ones; it also
      // keeps loaded from being dereferenced without a value.
      ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
      EXPECT_EQ(loaded->ServerURL, c.wantURL);
      EXPECT_EQ(loaded->SelectedNodeID, c.wantNode);
    } else {
      ASSERT_FALSE(loaded.has_value());
      // Error texts are compared whole, so any change in the decoder's wording shows up here.
      EXPECT_EQ(loaded.error().message(), c.wantError);
    }
  }
}

// Nothing creates the state subdirectory beforehand, so Save must make it before writing.
TEST(PreferencesTest, SaveWritesFourLinesAndRoundTrips) {
  testsupport::TempDir tmp;
  Store store(tmp.path() + "/state/preferences.json");
  Preferences saved{"https://vpn.example/<a>&b", -12};
  ASSERT_TRUE(store.Save(saved).has_value());
  EXPECT_EQ(tmp.ReadFile("state/preferences.json"),
            "{\n\t\"server_url\": \"https://vpn.example/\\u003ca\\u003e\\u0026b\",\n\t\"selected_node_id\": -12\n}\n");
  auto loaded = store.Load();
  ASSERT_TRUE(loaded.has_value());
  // Round trip: the escaped characters decode back to the original URL.
  EXPECT_EQ(loaded->ServerURL, saved.ServerURL);
  EXPECT_EQ(loaded->SelectedNodeID, -12);
}

// Unlike secrets, preferences keep a mode their owner chose.
TEST(PreferencesTest, SaveKeepsModeOfExistingFile) {
  testsupport::TempDir tmp;
  // 0640 differs from the 0600 a new file gets, so a kept mode can be told apart from a fresh one.
  std::string path = tmp.WriteFile("preferences.json", "{}", 0640);
  ASSERT_TRUE(Store(path).Save({"https://a", 1}).has_value());
  EXPECT_EQ(testsupport::ModeOf(path), 0640u);
}

// Update starts from the file as it is now, not from what this run loaded,
// so a field it leaves alone keeps what another run saved meanwhile.
TEST(PreferencesTest, UpdateChangesOneFieldOfTheFileAsItIsNow) {
  testsupport::TempDir tmp;
  Store store(tmp.path() + "/preferences.json");
  // setNode(id) returns a change that sets only the node id and leaves the server URL to whatever
  // the file held.
  const auto setNode = [](int64_t id) { return [id](Preferences& p) { p.SelectedNodeID = id; }; };

  auto fresh = store.Update(setNode(3));  // no file: the defaults
  ASSERT_TRUE(fresh.has_value()) << fresh.error().message();
  // Comparing with Encode ties the expected text to Save's own format instead of a copy of it.
  EXPECT_EQ(tmp.ReadFile("preferences.json"), Encode({std::string(DefaultServerURL), 3}));

  // Written the way another run would save it; the URL differs from the default, so a kept URL
  // proves that Update reread the file.
  tmp.WriteFile("preferences.json", R"({"server_url": "https://other-run", "selected_node_id": 8})");
  // A temporary named the way a killed Save would leave it; Update runs under the state lock by
  // contract, so it may remove it.
  tmp.WriteFile(".preferences.json-42.tmp", "left by a killed run");
  auto updated = store.Update(setNode(4));
  ASSERT_TRUE(updated.has_value()) << updated.error().message();
  EXPECT_EQ(updated->ServerURL, "https://other-run");
  EXPECT_EQ(updated->SelectedNodeID, 4);
  EXPECT_EQ(tmp.ReadFile("preferences.json"), Encode({"https://other-run", 4}));
  // Only the real file remains: the leftover is gone and no temporary of Update's own survives
  // either.
  EXPECT_EQ(tmp.List(), std::vector<std::string>{"preferences.json"});

  // A file that no longer decodes is not overwritten.
  tmp.WriteFile("preferences.json", "{");
  // The decode error makes Update fail, and the next check shows that the broken text was left as
  // it was instead of being replaced by the defaults.
  EXPECT_FALSE(store.Update(setNode(5)).has_value());
  EXPECT_EQ(tmp.ReadFile("preferences.json"), "{");
}

// A directory in the file's place is an error, not a missing file that the
// defaults would stand in for.
TEST(PreferencesTest, DirectoryAtPathFails) {
  testsupport::TempDir tmp;
  // With a directory at the path, Load must report an error instead of treating the file as
  // missing, and Save cannot replace it.
  ASSERT_EQ(::mkdir((tmp.path() + "/preferences.json").c_str(), 0700), 0);
  Store store(tmp.path() + "/preferences.json");
  EXPECT_FALSE(store.Load().has_value());
  EXPECT_FALSE(store.Save({"https://a", 1}).has_value());
}

}  // namespace
}  // namespace prefs
