// Preferences: defaults, the stored record over them, the alias repair, the default
// device name and the choice of the receive folder.
#include "store/prefs.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>

#include "store/feed.hpp"
#include "support/temp_dir.hpp"

namespace {

using tessivo::prefs;

// The facts most tests here share. With no device name the default alias comes from the host, and
// "box.local" loses its ".local", which is why the expected default alias is "box" throughout.
tessivo::deviceFacts boxFacts() {
  return {.deviceName = "", .osName = "linux", .hostName = std::string("box.local")};
}

// An empty storage has no record, so the alias comes from the host and does not count as chosen.
// The text saved afterwards therefore has no alias, and the empty folder and lists have no keys
// either.
TEST(Prefs, NoStorageGivesDefaultsWrittenWithoutOptionalKeys) {
  tessivo::MemoryStorage st;
  const prefs p = tessivo::loadPrefs(st, boxFacts());
  EXPECT_EQ(p, (prefs{.Alias = "box"}));
  // The comparison above takes its other fields from the struct's own defaults, so it would still
  // pass if one of those changed. This line pins the values themselves.
  EXPECT_TRUE(p.AutoAccept && p.AutoClipboard && !p.SaveClipImageToDownloads && p.KeepRunning);
  // Saved under the constant but looked up below as the literal "prefs_v2", so the key's name is
  // pinned too: under another name, records already stored would no longer be found.
  ASSERT_TRUE(tessivo::saveJSON(st, tessivo::kPrefsKey, p));
  // A name never chosen is not stored: it follows the device's name at the next start.
  EXPECT_EQ(st.values.at("prefs_v2"), R"({"autoAccept":true,"autoClipboard":true,)"
                                      R"("saveClipImageToDownloads":false,"keepRunning":true})");
}

// readPrefs passes a storage error on, while loadPrefs turns the same error into defaults. A
// caller that must tell a lost record from a missing one needs the first.
TEST(Prefs, AReadErrorIsReportedNotTakenForNoRecord) {
  tessivo::MemoryStorage st;
  st.readError = tess::Error("storage: read \"prefs_v2.json\": Input/output error");
  auto absent = tessivo::readPrefs(st, boxFacts());
  ASSERT_TRUE(absent) << "no record: the defaults, not an error";
  EXPECT_EQ(*absent, (prefs{.Alias = "box"}));

  // Put straight into the map rather than through a write, so the write count checked at the end
  // can only rise if a read writes.
  st.values["prefs_v2"] = R"({"alias":"Desk"})";
  st.values["feed_v2"] = "[]";
  auto failed = tessivo::readPrefs(st, boxFacts());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "storage: read \"prefs_v2.json\": Input/output error");
  // The stored "Desk" does not show through: on a failed read loadPrefs answers with the defaults
  // alone.
  EXPECT_EQ(tessivo::loadPrefs(st, boxFacts()), (prefs{.Alias = "box"}));
  EXPECT_FALSE(tessivo::readFeed(st)) << "the feed reads through the same storage";
  // Reading must not store anything. If a failed read saved its defaults, they would replace the
  // user's record, here "Desk".
  EXPECT_EQ(st.writes, 0);
}

// Defaults apply field by field when the text parses as an object: a key that is absent or of the
// wrong type loses only its own field. Text that does not parse loses everything, so the truncated
// row gives "box" although its alias "A" stands before the cut.
TEST(Prefs, StoredRecordOverDefaults) {
  struct Case {
    const char* name;
    const char* stored;
    prefs want;
  };
  // Fields a row does not name are expected at their defaults, and AliasChosen is true just where
  // a usable alias was stored. Lists are filtered entry by entry: of "b:1", "a:1", "b:1" and 5
  // only the number goes, order and repeats stay. Of the five trusted entries one remains, since
  // the first entry with an id wins and the later "again" is dropped.
  const Case cases[] = {
      {"keepRunning absent",
       R"({"alias":"A","autoAccept":false})",
       {.Alias = "A", .AutoAccept = false, .AliasChosen = true}},
      {"keepRunning false", R"({"keepRunning":false})", {.Alias = "box", .KeepRunning = false}},
      {"alias of spaces repaired",
       R"({"alias":"  \t\u3000 ","autoClipboard":false})",
       {.Alias = "box", .AutoClipboard = false}},
      {"not JSON", "{alias: 'x'", {.Alias = "box"}},
      {"truncated", R"({"alias":"A","autoAcc)", {.Alias = "box"}},
      {"not an object", R"(["alias","A"])", {.Alias = "box"}},
      {"null", "null", {.Alias = "box"}},
      {"wrong types keep defaults",
       R"({"alias":7,"autoAccept":"no","autoClipboard":false,"keepRunning":null})",
       {.Alias = "box", .AutoClipboard = false}},
      {"unknown keys ignored",
       R"({"alias":"A","theme":"dark"})",
       {.Alias = "A", .AliasChosen = true}},
      {"endpoints kept as stored",
       R"({"knownEndpoints":["b:1","a:1","b:1",5],"receiveDir":"/no/such"})",
       {.Alias = "box", .ReceiveDir = "/no/such", .KnownEndpoints = {"b:1", "a:1", "b:1"}}},
      {"every field",
       R"({"alias":"Desk","autoAccept":false,"autoClipboard":false,"saveClipImageToDownloads":true,"keepRunning":false,"receiveDir":"/r","knownEndpoints":["x:2"],"addedEndpoints":["y:3"]})",
       {.Alias = "Desk",
        .AutoAccept = false,
        .AutoClipboard = false,
        .SaveClipImageToDownloads = true,
        .KeepRunning = false,
        .ReceiveDir = "/r",
        .KnownEndpoints = {"x:2"},
        .AddedEndpoints = {"y:3"},
        .AliasChosen = true}},
      {"trusted devices: bad ids, duplicates and non-objects dropped",
       R"({"trustedDevices":[{"id":"00112233445566778899aabbccddeeff","alias":"Mac","since":5},)"
       R"({"id":"00112233445566778899AABBCCDDEEFF"},{"id":"abc"},7,)"
       R"({"id":"00112233445566778899aabbccddeeff","alias":"again"}],"trustNewDevices":true})",
       {.Alias = "box",
        .TrustedDevices = {{"00112233445566778899aabbccddeeff", "Mac", 5}},
        .TrustNewDevices = true}},
      {"trusted devices unreadable",
       R"({"trustedDevices":{"id":"x"},"trustNewDevices":"yes"})",
       {.Alias = "box"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new storage for each row, so no record is left over from the row before.
    tessivo::MemoryStorage st;
    st.values["prefs_v2"] = c.stored;
    EXPECT_EQ(tessivo::loadPrefs(st, boxFacts()), c.want);
  }
}

TEST(Prefs, EncodingRoundTripsInFieldOrder) {
  const prefs p{.Alias = "Desk \"1\"",
                .AutoAccept = false,
                .AutoClipboard = true,
                .SaveClipImageToDownloads = true,
                .KeepRunning = false,
                .ReceiveDir = "/r",
                .KnownEndpoints = {"10.0.0.2:53319", "10.0.0.3:53319"},
                .AddedEndpoints = {"box.lan:53319"},
                .AliasChosen = true};
  // Compared as exact text, because reading it back would not notice a changed key order.
  const std::string text = tessivo::encodePrefs(p);
  EXPECT_EQ(text, R"({"alias":"Desk \"1\"","autoAccept":false,"autoClipboard":true,)"
                  R"("saveClipImageToDownloads":true,"keepRunning":false,"receiveDir":"/r",)"
                  R"("knownEndpoints":["10.0.0.2:53319","10.0.0.3:53319"],)"
                  R"("addedEndpoints":["box.lan:53319"]})");
  // The text has no key for AliasChosen. It comes back true because an alias is present, so the
  // encoder must write the alias only when it was chosen.
  tessivo::MemoryStorage st;
  st.values["prefs_v2"] = text;
  EXPECT_EQ(tessivo::loadPrefs(st, boxFacts()), p);
  // The trust fields appear only when set, after the others.
  const prefs trusting{.Alias = "D",
                       .TrustedDevices = {{"00112233445566778899aabbccddeeff", "Mac", 5}},
                       .TrustNewDevices = true,
                       .AliasChosen = true};
  EXPECT_EQ(
      tessivo::encodePrefs(trusting),
      R"({"alias":"D","autoAccept":true,"autoClipboard":true,"saveClipImageToDownloads":false,)"
      R"("keepRunning":true,"trustedDevices":[{"id":"00112233445566778899aabbccddeeff",)"
      R"("alias":"Mac","since":5}],"trustNewDevices":true})");
  st.values["prefs_v2"] = tessivo::encodePrefs(trusting);
  EXPECT_EQ(tessivo::loadPrefs(st, boxFacts()), trusting);
  // Text that is not UTF-8 is stored with U+FFFD rather than dropping the record.
  EXPECT_EQ(tessivo::encodePrefs({.Alias = "a\xff", .AliasChosen = true}).substr(0, 15),
            "{\"alias\":\"a\xEF\xBF\xBD\"");
}

// The machine was renamed from "vm" to "laptop": a name never chosen follows, one the
// user chose stays, and clearing the choice gives the default rule back.
TEST(Prefs, ANameNeverChosenFollowsTheHostAndAChosenOneStays) {
  // The device name stays empty so that the host name alone decides the default alias.
  auto facts = [](const char* host) {
    return tessivo::deviceFacts{.deviceName = "", .osName = "linux", .hostName = std::string(host)};
  };
  tessivo::MemoryStorage st;
  prefs p = tessivo::loadPrefs(st, facts("vm"));
  EXPECT_EQ(p.Alias, "vm");
  ASSERT_TRUE(tessivo::saveJSON(st, tessivo::kPrefsKey, p));
  EXPECT_EQ(tessivo::loadPrefs(st, facts("laptop")).Alias, "laptop");

  // Choosing trims the blanks at both ends and marks the alias as chosen, so it is now stored and
  // outlasts the change of host.
  tessivo::chooseAlias(p, "  Kitchen PC \t", facts("vm"));
  EXPECT_EQ(p.Alias, "Kitchen PC");
  ASSERT_TRUE(tessivo::saveJSON(st, tessivo::kPrefsKey, p));
  EXPECT_EQ(tessivo::loadPrefs(st, facts("laptop")).Alias, "Kitchen PC");

  // U+3000, the ideographic space, counts as blank, so nothing is left after trimming. The alias
  // at once becomes the default for the facts passed in, and the next save leaves the key out
  // again.
  tessivo::chooseAlias(p, " \u3000 ", facts("laptop"));
  EXPECT_EQ(p, (prefs{.Alias = "laptop"}));
  ASSERT_TRUE(tessivo::saveJSON(st, tessivo::kPrefsKey, p));
  EXPECT_EQ(tessivo::loadPrefs(st, facts("desk")).Alias, "desk");

  // Cut at 64 code points, never inside one.
  std::string long_;
  // Each letter takes two bytes in UTF-8: 70 of them make 140 bytes, and the first 64 make the 128
  // expected below. A limit counted in bytes would keep only 32 letters.
  for (int i = 0; i < 70; ++i) long_ += "\u00e9";
  tessivo::chooseAlias(p, long_, facts("vm"));
  EXPECT_EQ(p.Alias.size(), 128u);
  EXPECT_EQ(p.Alias, long_.substr(0, 128));
}

// The rows follow the order of choice: the trimmed device name, then the host without ".local",
// then a name for the system, and "Tessivo" for an unknown one. A blank device name, an empty host
// and "localhost" count as no answer. ".local" alone keeps its suffix, as removing it would leave
// an empty name.
TEST(Prefs, DefaultDeviceAlias) {
  struct Case {
    const char* name;
    tessivo::deviceFacts facts;
    const char* want;
  };
  const tess::Result<std::string> noHost = tess::fail("no host name");
  const Case cases[] = {
      {"device name trimmed", {" Anna’s Laptop\n", "linux", std::string("box")}, "Anna’s Laptop"},
      {"host without .local", {"", "linux", std::string("box.local")}, "box"},
      {"suffix is case-sensitive", {"", "linux", std::string("box.LOCAL")}, "box.LOCAL"},
      {"plain host", {" ", "macos", std::string("studio")}, "studio"},
      {"localhost skipped", {"", "linux", std::string("localhost")}, "Linux"},
      {"bare .local kept", {"", "linux", std::string(".local")}, ".local"},
      {"windows with nothing", {"", "windows", noHost}, "PC"},
      {"empty host", {"", "macos", std::string()}, "Mac"},
      {"android", {"", "android", noHost}, "Android"},
      {"ios", {"", "ios", noHost}, "iPhone"},
      {"unknown system", {"", "plan9", noHost}, "Tessivo"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(tessivo::defaultDeviceAlias(c.facts), c.want);
  }
}

// The order of choice is the chosen folder, the system's Downloads answer, "Downloads" under home
// if it is a folder, "Received" in the data folder, and last the temporary folder. An empty string
// counts as no answer at each step.
TEST(Prefs, ReceiveDir) {
  // Three homes: one with a Downloads folder, one with nothing in it, and one where Downloads is a
  // plain file.
  tesstest::TempDir home, bare, fileHome;
  std::filesystem::create_directory(home / "Downloads");
  std::ofstream(fileHome / "Downloads") << "not a folder";
  const tess::Result<std::string> unknown = tess::fail("no Downloads folder");
  // Joined as a path so that the separator is the platform's own, as a literal "/data/Received"
  // would not match on Windows.
  const std::string received = (std::filesystem::path("/data") / "Received").string();
  struct Case {
    const char* name;
    std::string chosen;
    tessivo::folderFacts folders;
    std::string want;
  };
  const Case cases[] = {
      {"chosen folder as is",
       "/my/in",
       {std::string("/dl"), home.path().string(), "/data", "/tmp"},
       "/my/in"},
      {"Downloads folder", "", {std::string("/dl"), home.path().string(), "/data", "/tmp"}, "/dl"},
      {"home Downloads",
       "",
       {unknown, home.path().string(), "/data", "/tmp"},
       (home / "Downloads").string()},
      {"empty Downloads answer",
       "",
       {std::string(), home.path().string(), "/data", "/tmp"},
       (home / "Downloads").string()},
      {"data folder Received", "", {unknown, bare.path().string(), "/data", "/tmp"}, received},
      {"Downloads not a folder",
       "",
       {unknown, fileHome.path().string(), "/data", "/tmp"},
       received},
      {"no home", "", {unknown, "", "/data", "/tmp"}, received},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(tessivo::receiveDir(c.chosen, c.folders), c.want);
  }

  // Last, a folder of this user's inside the temporary folder, not that folder itself.
  tesstest::TempDir tmp;
  // With no Downloads answer, home or data folder, only the temporary folder remains. The answer
  // is UTF-8 text, so it is converted with fromUtf8 rather than read in the system's narrow
  // encoding.
  const std::filesystem::path last =
      tessivo::fromUtf8(tessivo::receiveDir("", {unknown, "", "", tmp.path().string()}));
  EXPECT_EQ(last.parent_path(), tmp.path());
  // The temporary folder was just made for this test, so the call itself must have created the
  // folder it returns.
  EXPECT_TRUE(std::filesystem::is_directory(last));
}

// A record that could not be written is an error to its caller (a folder that cannot be
// made: a file stands where it should be, which also holds for root).
TEST(Records, AWriteThatFailsIsAnError) {
  tesstest::TempDir tmp;
  // The stream is a temporary object, closed at the end of this statement, so the file is in place
  // before the storage is opened on the same path.
  std::ofstream(tmp / "config") << "a file where the folder should be";
  tessivo::FileStorage st(tmp / "config");
  auto savedPrefs = tessivo::saveJSON(st, tessivo::kPrefsKey, prefs{.Alias = "box"});
  ASSERT_FALSE(savedPrefs);
  EXPECT_FALSE(savedPrefs.error().message().empty());
  // The feed is saved through the same function and folder, so its failure must reach the caller
  // as well.
  EXPECT_FALSE(tessivo::saveJSON(st, tessivo::kFeedKey, tessivo::feedList{}));
}

}  // namespace
