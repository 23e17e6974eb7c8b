#include "config.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "fixtures.hpp"
#include "manifests.hpp"
#include "tess/product.hpp"

using namespace tessinst;

namespace {

Manifest good() {
  auto m = insttest::manifestWith({"Tessivo.exe", "THIRD_PARTY_NOTICES.txt", "docs/readme.txt"},
                                  {"docs"});
  m.FileTypes = {{.ProgID = "Tessivo.Clip", .Name = "Clip", .Extensions = {"tclip", "txt"}}};
  m.URLSchemes = {"tessivo"};
  return m;
}

TEST(Manifest, ValidateReportsTheFirstBrokenRule) {
  struct Case {
    const char* name;
    std::function<void(Manifest&)> edit;
    const char* want;  // empty: valid
  };
  const Case cases[] = {
      {"good", [](Manifest&) {}, ""},
      {"empty ID", [](Manifest& m) { m.ID = ""; }, "invalid installer identity or executable"},
      {"ID with slash", [](Manifest& m) { m.ID = "a/b"; },
       "invalid installer identity or executable"},
      {"ID with NUL", [](Manifest& m) { m.ID = std::string("a\0b", 3); },
       "invalid installer identity or executable"},
      {"empty Name", [](Manifest& m) { m.Name = ""; }, "invalid installer identity or executable"},
      {"Exe in a folder", [](Manifest& m) { m.Exe = "bin/Tessivo.exe"; },
       "invalid installer identity or executable"},
      {"Exe with backslash", [](Manifest& m) { m.Exe = "bin\\T.exe"; },
       "invalid installer identity or executable"},
      // Rule 1 holds; the ID need not be a path while nothing is removed on uninstall.
      {"ID not a path, nothing to remove", [](Manifest& m) { m.ID = "io..x:"; }, ""},
      {"ID not a path, data to remove",
       [](Manifest& m) {
         m.ID = "io:x";
         m.RemoveOnUninstall = {"cache"};
       },
       "invalid uninstall data path \"io:x\""},
      {"data path with wildcard", [](Manifest& m) { m.RemoveOnUninstall = {"cache/*.tmp"}; },
       "invalid uninstall data path \"cache/*.tmp\""},
      {"data path is a device", [](Manifest& m) { m.RemoveOnUninstall = {"logs/NUL"}; },
       "invalid uninstall data path \"logs/NUL\": invalid path"},
      {"data path is a device with extension",
       [](Manifest& m) { m.RemoveOnUninstall = {"com1.txt"}; },
       "invalid uninstall data path \"com1.txt\": invalid path"},
      {"data path element ends with a dot", [](Manifest& m) { m.RemoveOnUninstall = {"cache./x"}; },
       "invalid uninstall data path \"cache./x\""},
      {"data path element ends with a space", [](Manifest& m) { m.RemoveOnUninstall = {"cache "}; },
       "invalid uninstall data path \"cache \""},
      {"data paths fine",
       [](Manifest& m) {
         m.RemoveOnUninstall = {"cache", "logs/old", "console"};
       },
       ""},
      {"duplicate file in another case",
       [](Manifest& m) {
         m.Files = {"App.exe", "app.exe"};
       },
       "invalid or duplicate installer file \"app.exe\""},
      {"duplicate beyond ASCII",
       [](Manifest& m) {
         m.Files = {"Tessivo.exe", "Über/Ärger.txt", "über/ärger.txt"};
       },
       "invalid or duplicate installer file \"über/ärger.txt\""},
      {"Uninstall.exe listed", [](Manifest& m) { m.Files.push_back("UNINSTALL.EXE"); },
       "invalid or duplicate installer file \"UNINSTALL.EXE\""},
      {"file with ..", [](Manifest& m) { m.Files.push_back("../evil.dll"); },
       "invalid or duplicate installer file \"../evil.dll\""},
      {"Exe matches ignoring case",
       [](Manifest& m) {
         m.Files = {"App.exe"};
         m.Exe = "app.exe";
       },
       ""},
      {"Exe not listed", [](Manifest& m) { m.Exe = "Other.exe"; },
       "installer payload has no application executable"},
      {"bad directory", [](Manifest& m) { m.Dirs = {"docs/"}; },
       "invalid installer directory \"docs/\""},
      {"empty ProgID", [](Manifest& m) { m.FileTypes[0].ProgID = ""; }, "invalid installer ProgID"},
      {"extension with dot", [](Manifest& m) { m.FileTypes[0].Extensions = {".txt"}; },
       "invalid installer extension"},
      {"empty extension", [](Manifest& m) { m.FileTypes[0].Extensions = {""}; },
       "invalid installer extension"},
      {"URL scheme with slash", [](Manifest& m) { m.URLSchemes = {"tessivo/x"}; },
       "invalid installer URL scheme"},
      // Several rules broken at once: the earliest wins.
      {"order",
       [](Manifest& m) {
         m.URLSchemes = {""};
         m.Dirs = {".."};
         m.Files = {"a", "A"};
       },
       "invalid or duplicate installer file \"A\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Manifest m = good();
    c.edit(m);
    auto s = Validate(m);
    if (*c.want == '\0') {
      EXPECT_TRUE(s) << s.error().message();
    } else {
      ASSERT_FALSE(s);
      EXPECT_EQ(s.error().message(), c.want);
    }
  }
}

TEST(Manifest, ValidPath) {
  struct Case {
    const char* path;
    bool valid;
  };
  const Case cases[] = {
      {"a", true},       {"a/b.txt", true}, {"", false},    {".", false},  {"..", false},
      {"a/../b", false}, {"a//b", false},   {"/a", false},  {"a/", false}, {"a\\b", false},
      {"C:a", false},    {"./a", false},    {"a/.", false}, {"...", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(ValidPath(c.path), c.valid);
  }
  EXPECT_FALSE(ValidPath(std::string("a\0b", 3)));
}

TEST(Manifest, DecodeReadsKeysAndTreatsNullListsAsEmpty) {
  auto m = DecodeManifest(R"({"ID":"x","Name":"N","Exe":"a.exe","Uninstall":true,"Files":["a.exe"],
    "Dirs":null,"Extra":{"ignored":1},
    "FileTypes":[{"ProgID":"P","Name":"T","Extensions":["t"]}],
    "Names":[{"Language":2052,"Text":"中文"}]})");
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_EQ(m->ID, "x");
  EXPECT_TRUE(m->Uninstall);
  EXPECT_TRUE(m->Dirs.empty());
  ASSERT_EQ(m->FileTypes.size(), 1u);
  EXPECT_EQ(m->FileTypes[0].Extensions, std::vector<std::string>{"t"});
  ASSERT_EQ(m->Names.size(), 1u);
  EXPECT_EQ(m->Names[0].Language, 2052);
  EXPECT_EQ(m->Names[0].Text, "中文");
  EXPECT_EQ(UninstallKey(*m), "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\x");

  for (const char* bad : {"", "[]", R"({"ID":1})", R"({"Files":"a"})", R"({"Files":[1]})",
                          R"({"Names":[{"Language":65536}]})", R"({"Names":[{"Language":-1}]})",
                          R"({"Uninstall":"yes"})", R"({"FileTypes":[1]})"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(DecodeManifest(bad));
  }
}

TEST(Manifest, CompiledManifestsAreValidAndPlayTheirRoles) {
  auto inst = DecodeManifest(installerManifest());
  auto uninst = DecodeManifest(uninstallerManifest());
  ASSERT_TRUE(inst) << inst.error().message();
  ASSERT_TRUE(uninst) << uninst.error().message();
  EXPECT_TRUE(Validate(*inst));
  EXPECT_TRUE(Validate(*uninst));
  EXPECT_FALSE(inst->Uninstall);
  EXPECT_TRUE(uninst->Uninstall);
  EXPECT_EQ(uninst->Name, "Tessivo");
  EXPECT_EQ(uninst->Version, "0.3.0");
  EXPECT_EQ(uninst->Exe, "Tessivo.exe");
  EXPECT_EQ(uninst->Files, (std::vector<std::string>{"Tessivo.exe", "THIRD_PARTY_NOTICES.txt"}));
  ASSERT_EQ(uninst->Names.size(), 2u);
  EXPECT_EQ(uninst->Names[0].Language, 1033);
  EXPECT_EQ(uninst->Names[1].Language, 2052);
  EXPECT_EQ(inst->Files, uninst->Files);
  // Both builds name the product by the one identifier the desktop app uses too.
  EXPECT_EQ(inst->ID, tess::kProductID);
  EXPECT_EQ(uninst->ID, tess::kProductID);
}

}  // namespace
