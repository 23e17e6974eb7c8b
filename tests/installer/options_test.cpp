#include "options.hpp"

#include <gtest/gtest.h>

#include "fixtures.hpp"

using namespace tessinst;

namespace {

// Splits like the C runtime would for these simple cases: on spaces, no quoting.
std::vector<std::string> argv(std::string_view raw) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < raw.size()) {
    while (i < raw.size() && raw[i] == ' ') ++i;
    size_t j = i;
    while (j < raw.size() && raw[j] != ' ') ++j;
    if (j > i) out.emplace_back(raw.substr(i, j - i));
    i = j;
  }
  return out;
}

TEST(Options, Arguments) {
  struct Case {
    const char* name;
    const char* raw;
    const char* err;  // empty: accepted
    bool silent;
    bool relaunch;
    uint16_t language;
    const char* directory;
    const char* uninstallFrom;
  };
  const Case cases[] = {
      {"lower case switches", "/s /relaunch /lang=0x804", "", true, true, 2052, "", ""},
      {"decimal language", "/LANG=2052", "", false, false, 2052, "", ""},
      {"hex with upper X", "/LANG=0X0804", "", false, false, 2052, "", ""},
      {"leading zero is decimal", "/LANG=02052", "", false, false, 2052, "", ""},
      {"language 0", "/LANG=0", "/LANG needs a Windows UI language ID, such as 2052", false, false,
       0, "", ""},
      {"language too big", "/LANG=65536", "/LANG needs a Windows UI language ID, such as 2052",
       false, false, 0, "", ""},
      {"language not a number", "/S /LANG=abc",
       "/LANG needs a Windows UI language ID, such as 2052", true, false, 0, "", ""},
      {"language empty hex", "/LANG=0x", "/LANG needs a Windows UI language ID, such as 2052",
       false, false, 0, "", ""},
      {"uninstall switch", "--wexo-uninstall-from=C:\\A --wexo-uninstall-from=C:\\B", "", false,
       false, 0, "", "C:\\B"},
      {"uninstall switch upper case", "--WEXO-UNINSTALL-FROM=x",
       "unknown installer argument \"--WEXO-UNINSTALL-FROM=x\"", false, false, 0, "", ""},
      {"no substring match", "/SILENT", "unknown installer argument \"/SILENT\"", false, false, 0,
       "", ""},
      {"error after /S keeps it", "/S /X", "unknown installer argument \"/X\"", true, false, 0, "",
       ""},
      {"error before /S stops", "/X /S", "unknown installer argument \"/X\"", false, false, 0, "",
       ""},
      {"directory takes the rest", "/S /D=C:\\Apps\\My Tool /S", "", true, false, 0,
       "C:\\Apps\\My Tool /S", ""},
      {"directory first is not silent", "/D=C:\\X /S", "", false, false, 0, "C:\\X /S", ""},
      {"runs of spaces survive", "/D=C:\\My   Apps", "", false, false, 0, "C:\\My   Apps", ""},
      {"empty directory", "/S /D=", "/D needs an installation directory", true, false, 0, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    options o;
    // The raw line as Windows hands it over: program name first.
    std::string raw = std::string("\"C:\\Setup.exe\" ") + c.raw;
    auto s = arguments(argv(c.raw), raw, o);
    if (*c.err == '\0') {
      EXPECT_TRUE(s) << s.error().message();
    } else {
      ASSERT_FALSE(s);
      EXPECT_EQ(s.error().message(), c.err);
    }
    EXPECT_EQ(o.silent, c.silent);
    EXPECT_EQ(o.relaunch, c.relaunch);
    EXPECT_EQ(o.language, c.language);
    EXPECT_EQ(o.directory, c.directory);
    EXPECT_EQ(o.uninstallFrom, c.uninstallFrom);
  }
}

TEST(Options, RawDirectory) {
  struct Case {
    const char* raw;
    bool found;
    const char* dir;
  };
  const Case cases[] = {
      {"setup.exe /D=C:\\A  B  ", true, "C:\\A  B"},
      {"setup.exe \"/D=C:\\Program Files\\X\"", true, "C:\\Program Files\\X"},
      {"setup.exe /d=\"C:\\Q R\"", true, "C:\\Q R"},
      // The program name is never searched, even when its path holds "/D=".
      {"\"C:\\Apps /D=x\\setup.exe\" /S", false, ""},
      {"\"C:\\Apps /D=x\\setup.exe\" /D=C:\\Real", true, "C:\\Real"},
      {"/D=C:\\Program\\setup.exe /D=C:\\Second", true, "C:\\Second"},
      {"setup.exe x/D=C:\\No", false, ""},
      {"setup.exe /S", false, ""},
      {"setup.exe /D", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    auto r = rawDirectory(c.raw);
    ASSERT_EQ(r.has_value(), c.found);
    if (r) {
      EXPECT_EQ(*r, c.dir);
    }
  }
}

TEST(Options, InstallationDirectory) {
  auto m = insttest::manifestWith({"Tessivo.exe"});
  struct Case {
    const char* name;
    const char* requested;
    const char* recorded;
    const char* want;
    const char* err;
  };
  const Case cases[] = {
      {"first install", "", "", "C:\\Users\\me\\AppData\\Local\\Programs\\Tessivo", ""},
      {"reinstall goes to the recorded place", "", "D:\\Tools\\Tessivo", "D:\\Tools\\Tessivo", ""},
      {"requested wins", "E:/Apps/./T/", "D:\\Tools\\Tessivo", "E:\\Apps\\T", ""},
      {"relative to the current directory", "..\\T", "", "C:\\Users\\me\\T", ""},
      {"rooted without drive", "\\Apps", "", "C:\\Apps", ""},
      {"drive root", "C:\\", "", "", "cannot install into a volume root"},
      {"up to the root", "C:\\Apps\\..", "", "", "cannot install into a volume root"},
      {"share root", "\\\\server\\share\\", "", "", "cannot install into a volume root"},
      {"share folder", "\\\\server\\share\\apps", "", "\\\\server\\share\\apps", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    insttest::FakePlatform p;
    p.env["LOCALAPPDATA"] = "C:\\Users\\me\\AppData\\Local";
    if (*c.recorded) p.setString(UninstallKey(m), "InstallLocation", c.recorded);
    auto d = installationDirectory(p, c.requested, m);
    if (*c.err == '\0') {
      ASSERT_TRUE(d) << d.error().message();
      EXPECT_EQ(*d, c.want);
    } else {
      ASSERT_FALSE(d);
      EXPECT_EQ(d.error().message(), c.err);
    }
  }
}

TEST(Options, SameDirectoryAndDisplayName) {
  EXPECT_TRUE(sameDirectory("C:\\Apps\\Tessivo", "c:/apps/TESSIVO/"));
  EXPECT_TRUE(sameDirectory("C:\\Apps\\x\\..\\Tessivo", "C:\\Apps\\Tessivo"));
  EXPECT_TRUE(sameDirectory("C:\\Программы\\Ärger Ω", "c:\\программы\\ärger ω"));
  EXPECT_FALSE(sameDirectory("", ""));
  EXPECT_FALSE(sameDirectory("C:\\Apps\\Tessivo", "C:\\Apps\\Tessivo2"));

  auto m = insttest::manifestWith({"Tessivo.exe"});
  m.Names = {{1033, "Tessivo"}, {2052, "泰思沃"}, {0x0404, "泰思沃 TW"}};
  EXPECT_EQ(displayManifest(m, 2052).Name, "泰思沃");
  EXPECT_EQ(displayManifest(m, 1028).Name, "泰思沃 TW");
  EXPECT_EQ(displayManifest(m, 4100).Name, "泰思沃");  // first with primary language 4
  EXPECT_EQ(displayManifest(m, 1031).Name, "Tessivo");
  m.Names.clear();
  m.Name = "Own";
  EXPECT_EQ(displayManifest(m, 2052).Name, "Own");
  EXPECT_TRUE(errInstallationCancelled.is(errInstallationCancelled));
  EXPECT_TRUE(tess::Error::Wrap("work", errInstallationCancelled).is(errInstallationCancelled));
}

}  // namespace
