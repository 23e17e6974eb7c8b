// The registry plan against the in-memory registry: codings, the user's Path, the
// login entry, and declarations that another program took over.
#include "registry.hpp"

#include <gtest/gtest.h>

#include "fixtures.hpp"

using namespace tessinst;
using namespace insttest;

using namespace std::string_view_literals;

namespace {

// Gives the text as raw bytes with two per unit, low byte first: U+00FC becomes FC 00. No
// terminator is added, so each zero a case needs stands in its literal. The sv suffix matters,
// because it keeps embedded zeros that a plain pointer would stop at: u"a\0bc\0\0"sv has six units
// and gives twelve bytes.
Bytes units(std::u16string_view s) {
  Bytes b;
  for (char16_t c : s) {
    b.push_back(static_cast<std::byte>(c & 0xFF));
    b.push_back(static_cast<std::byte>(c >> 8));
  }
  return b;
}

TEST(Registry, MultiStringCoding) {
  struct Case {
    const char* name;
    Bytes data;
    std::vector<std::string> want;
  };
  // Decoding never fails here, it returns what it could read. An entry counts only once its zero
  // is found, so a, 0, b gives just "a". The first empty entry ends the list even if text follows.
  // Three bytes are one unit and a stray byte, which give no entry. A surrogate pair becomes one
  // code point, and a lone surrogate becomes U+FFFD instead of being dropped.
  const Case cases[] = {
      {"two entries", units(u"a\0bc\0\0"sv), {"a", "bc"}},
      {"an empty entry ends the list", units(u"a\0\0b\0\0"sv), {"a"}},
      {"zero at the start", units(u"\0a\0\0"sv), {}},
      {"last entry unterminated", units(u"a\0b"sv), {"a"}},
      {"odd length", Bytes(3, std::byte{0x61}), {}},
      {"too short", Bytes(1), {}},
      {"surrogate pair and a lone one",
       units(u"\xD83D\xDE00\0\xDC00\0\0"sv),
       {"\U0001F600", "\uFFFD"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decodeMultiString(c.data), c.want);
  }
  // Encoding puts a zero after each entry and one more after the last. The two UTF-8 bytes of ü
  // become the single unit 00FC.
  auto enc = encodeMultiString({"Tessivo.exe", "docs/ü.txt"});
  ASSERT_TRUE(enc);
  EXPECT_EQ(*enc, units(u"Tessivo.exe\0docs/\u00fc.txt\0\0"sv));
  // An empty entry would read back as the end of the list, and an embedded zero would split one
  // name in two, so both are refused. The explicit length 3 keeps the zero inside the string. The
  // valid "ok" in front shows that one bad entry fails the whole call.
  for (const auto& bad : {std::string(), std::string("a\0b", 3)}) {
    auto e = encodeMultiString({"ok", bad});
    ASSERT_FALSE(e);
    EXPECT_TRUE(e.error().message().starts_with("invalid multi-string entry \""))
        << e.error().message();
  }
}

TEST(Registry, UserPath) {
  const std::string dir = "C:\\Users\\me\\AppData\\Local\\Programs\\T";
  struct Case {
    const char* name;
    std::optional<std::pair<std::string, uint32_t>> path;  // none: no value
    bool remove;
    bool changed;
    std::string want;  // the Path afterwards
    uint32_t type;
  };
  // Matching ignores case, outer spaces, quotes and a trailing backslash, and it expands
  // variables. What is written back is the original text without the matched entry:
  // "C:\Tools;%LOCALAPPDATA%\Programs\T;;D:\x " becomes "C:\Tools;;D:\x ", with its empty entry
  // and last space kept. An existing value keeps its type; only a newly created Path gets
  // kRegExpandSz.
  const Case cases[] = {
      {"missing Path is created", std::nullopt, false, true, dir, kRegExpandSz},
      {"appended after the others", std::pair{std::string("C:\\Tools"), kRegSz}, false, true,
       "C:\\Tools;" + dir, kRegSz},
      {"already there through a variable",
       std::pair{std::string("C:\\Tools;%LOCALAPPDATA%\\Programs\\T"), kRegExpandSz}, false, false,
       "C:\\Tools;%LOCALAPPDATA%\\Programs\\T", kRegExpandSz},
      {"quoted, spaced and trailing separator",
       std::pair{std::string(" \"C:\\users\\ME\\AppData\\Local\\Programs\\T\\\" ;C:\\Tools"),
                 kRegSz},
       true, true, "C:\\Tools", kRegSz},
      {"removal through a variable keeps the rest unchanged",
       std::pair{std::string("C:\\Tools;%LOCALAPPDATA%\\Programs\\T;;D:\\x "), kRegExpandSz}, true,
       true, "C:\\Tools;;D:\\x ", kRegExpandSz},
      {"removing what is not there", std::pair{std::string("C:\\Tools"), kRegSz}, true, false,
       "C:\\Tools", kRegSz},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform p;
    // With this value %LOCALAPPDATA%\Programs\T expands to exactly dir, which the two variable
    // cases rely on.
    p.env["LOCALAPPDATA"] = "C:\\Users\\me\\AppData\\Local";
    if (c.path) p.setString("Environment", "Path", c.path->first, c.path->second);
    auto r = updatePath(p, dir, c.remove);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, c.changed);
    EXPECT_EQ(readString(p, "Environment", "Path"), c.want);
    EXPECT_EQ(p.registry["Environment"]["Path"].type, c.type);
    // The broadcast must follow a real change and stay away when the value was left as it was.
    EXPECT_EQ(p.called("broadcastEnvironmentChange"), c.changed);
  }
  FakePlatform p;
  // A value of another type is refused instead of being overwritten with a string, since that
  // would destroy data the installer cannot read as a Path.
  const std::byte dword[4] = {};
  ASSERT_TRUE(p.writeValue("Environment", "Path", kRegDword, dword));
  auto r = updatePath(p, dir, false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "the user Path is not a string registry value");
}

TEST(Registry, LoginEntryOnlyWhenItStartsTheInstalledApp) {
  const std::string dir = "C:\\Apps\\Tessivo";
  struct Case {
    const char* command;
    bool removed;
  };
  // Only the program part of the command decides. Unquoted, it ends at white space, a tab
  // included; quoted, it ends at the closing quote or, without one, at the end of the text. Case
  // and a "\.\" step do not matter. The installed path given as an argument to Other.exe does not
  // count.
  for (const Case c : {
           Case{"\"C:\\Apps\\Tessivo\\Tessivo.exe\" --background", true},
           Case{"c:\\apps\\tessivo\\TESSIVO.EXE", true},
           Case{"C:\\Apps\\Tessivo\\.\\Tessivo.exe\t--x", true},
           Case{"\"C:\\Apps\\Tessivo\\Tessivo.exe", true},
           Case{"C:\\Other\\Tessivo.exe", false},
           Case{"\"C:\\Apps\\Tessivo\\Other.exe\" C:\\Apps\\Tessivo\\Tessivo.exe", false},
           Case{"", false},
       }) {
    SCOPED_TRACE(c.command);
    FakePlatform p;
    auto m = manifestWith({"Tessivo.exe"});
    p.setString(std::string(kRunKey), m.ID, c.command);
    p.setString(std::string(kStartupApprovedKey), m.ID, "x");
    ASSERT_TRUE(removeLoginEntry(p, dir, m));
    // The fake answers "<no value>" when the value is gone. The approval value must share the fate
    // of the Run value, so neither is left behind alone.
    EXPECT_EQ(p.string(std::string(kRunKey), m.ID) == "<no value>", c.removed);
    EXPECT_EQ(p.string(std::string(kStartupApprovedKey), m.ID) == "<no value>", c.removed);
  }
  // Another spelling of the same file, as the file system reports it.
  FakePlatform p;
  auto m = manifestWith({"Tessivo.exe"});
  // The two spellings differ as text, so the entry can be recognised only by asking the platform
  // whether both name one file.
  p.sameFiles = {{"C:\\PROGRA~1\\Tessivo.exe", "C:\\Apps\\Tessivo\\Tessivo.exe"}};
  p.setString(std::string(kRunKey), m.ID, "C:\\PROGRA~1\\Tessivo.exe");
  ASSERT_TRUE(removeLoginEntry(p, dir, m));
  EXPECT_EQ(p.string(std::string(kRunKey), m.ID), "<no value>");
}

TEST(Registry, DeclarationsThatAnotherProgramOwnsStay) {
  auto m = manifestWith({"Tessivo.exe"});
  // The first type has an extension of its own and one shared with another program, so removal has
  // to treat the two extension keys differently.
  m.FileTypes = {{.ProgID = "Tessivo.Clip", .Name = "Clip", .Extensions = {"tclip", "txt"}},
                 {.ProgID = "Taken.Type", .Name = "Taken", .Extensions = {"tkn"}}};
  m.URLSchemes = {"tessivo"};
  const std::string dir = "C:\\Apps\\Tessivo";
  FakePlatform p;
  // A class that already opens with another program's command is never written.
  p.setString("Software\\Classes\\Taken.Type\\shell\\open\\command", "", "\"C:\\Other.exe\" %1");
  // Another program's ProgID in the same extension list stays.
  p.setString("Software\\Classes\\.txt\\OpenWithProgids", "Notepad.Text", "");
  ASSERT_TRUE(registerDeclarations(p, dir, m));
  const std::string rec = UninstallKey(m);
  // A type that was refused leaves no trace in the record, and its extension key is not created
  // either.
  EXPECT_FALSE(p.registry.contains(rec + "\\FileTypes\\Taken.Type"));
  EXPECT_EQ(p.string("Software\\Classes\\.tkn\\OpenWithProgids", "Taken.Type"), "<no key>");
  EXPECT_EQ(p.string(rec + "\\FileTypes\\Tessivo.Clip", "tclip"), "");
  EXPECT_TRUE(p.called("notifyAssociationsChanged"));

  // After the install another program takes the URL scheme over.
  p.setString("Software\\Classes\\tessivo\\shell\\open\\command", "", "\"C:\\Other.exe\" %1");
  // Removal checks the present owner again: the scheme was registered by this install, but its
  // command now starts another program, so it stays. The .tclip key goes because nothing else is
  // in it, while .txt loses one value and keeps Notepad.Text. The record keys go in both cases.
  ASSERT_TRUE(removeDeclarations(p, m));
  EXPECT_FALSE(p.registry.contains("Software\\Classes\\Tessivo.Clip"));
  EXPECT_FALSE(p.registry.contains("Software\\Classes\\.tclip"));
  EXPECT_EQ(p.string("Software\\Classes\\.txt\\OpenWithProgids", "Notepad.Text"), "");
  EXPECT_EQ(p.string("Software\\Classes\\.txt\\OpenWithProgids", "Tessivo.Clip"), "<no value>");
  EXPECT_EQ(p.string("Software\\Classes\\tessivo\\shell\\open\\command", ""),
            "\"C:\\Other.exe\" %1");
  EXPECT_TRUE(p.registry.contains("Software\\Classes\\Taken.Type"));
  EXPECT_FALSE(p.registry.contains(rec + "\\FileTypes"));
  EXPECT_FALSE(p.registry.contains(rec + "\\URLSchemes"));
}

TEST(Registry, RecordListsAndPublisher) {
  auto m = manifestWith({"Tessivo.exe"});
  FakePlatform p;
  p.setString(UninstallKey(m), "Publisher", "Earlier");
  p.setString(UninstallKey(m), "WexoInstalledDirs", "x");
  // An empty third argument means that no Path directory is recorded; the second call passes one
  // and it is stored as WexoPathAddedDir. An empty Publisher keeps the earlier value, whereas the
  // WexoInstalledDirs value set above is deleted.
  ASSERT_TRUE(registerUninstall(p, "C:\\T", "", m));
  EXPECT_EQ(p.string(UninstallKey(m), "Publisher"), "Earlier") << "left alone when empty";
  EXPECT_EQ(p.string(UninstallKey(m), "WexoInstalledDirs"), "<no value>");
  m.Publisher = "Tessivo Team";
  ASSERT_TRUE(registerUninstall(p, "C:\\T", "C:\\T", m));
  EXPECT_EQ(p.string(UninstallKey(m), "Publisher"), "Tessivo Team");
  EXPECT_EQ(p.string(UninstallKey(m), "WexoPathAddedDir"), "C:\\T");
  EXPECT_EQ(readInstalledRecord(p, m).files, (std::vector<std::string>{"Tessivo.exe"}));
}

}  // namespace
