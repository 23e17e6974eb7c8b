// The program's flows against the recording platform: what an install, a reinstall
// and an uninstall write, in which order, and what every refusal leaves untouched.
#include "flow.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "fixtures.hpp"
#include "registry.hpp"
#include "support/temp_dir.hpp"
#include "text.hpp"

using namespace tessinst;
using namespace insttest;
namespace fs = std::filesystem;

namespace {

// The last element is the ID set by manifestWith. An installation is recorded under this key, so
// its absence means that nothing is recorded.
const std::string kKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\io.tessivo.Test";
// The folder an install picks without /D, below the LOCALAPPDATA that Machine sets.
const std::string kDir = "C:\\Users\\me\\AppData\\Local\\Programs\\Tessivo";

// A missing file reads as an empty string, so comparing with non-empty text also proves that the
// file exists.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Splits at spaces and knows no quotes, so a folder with a space falls apart: "/D=C:\Apps \T"
// becomes "/D=C:\Apps" and "\T". The raw line that is passed to Run as well still holds it whole.
std::vector<std::string> split(const std::string& s) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : s) {
    if (c == ' ') {
      if (!cur.empty()) out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

Manifest testManifest() {
  // Uninstall.exe is part of the payload but is not listed among the manifest's files.
  auto m = manifestWith({"Tessivo.exe", "docs/readme.txt"}, {"docs"});
  // 1033 is US English and 2052 is simplified Chinese, which lets a test see from the displayed
  // name which language was used.
  m.Names = {{1033, "Tessivo"}, {2052, "Tessivo 中文"}};
  m.FileTypes = {{.ProgID = "Tessivo.Clip", .Name = "Tessivo clip", .Extensions = {"tclip"}}};
  m.URLSchemes = {"tessivo"};
  m.RemoveOnUninstall = {"logs"};
  return m;
}

// A machine: a fake platform whose C: drive is a temporary folder, and a setup file.
struct Machine {
  // Declared before the platform, so the folder is deleted after the platform is destroyed.
  tesstest::TempDir tmp;
  FakePlatform p;
  Manifest m = testManifest();

  Machine() {
    // From here on "C:\x" means the subfolder C/x of the temporary folder, and each other drive
    // letter gets a folder of its own.
    p.hostRoot = utf8(tmp.path());
    p.env["LOCALAPPDATA"] = "C:\\Users\\me\\AppData\\Local";
    p.env["APPDATA"] = "C:\\Users\\me\\AppData\\Roaming";
    // A host path, since the flow reads its payload from the file it believes it was started from.
    p.self = utf8(tmp / "TessivoSetup.exe");
    // The contents are 3 + 6 + 6 = 15 bytes, which is the total that the progress check expects.
    setup({{"Tessivo.exe", "app"}, {"docs/readme.txt", "readme"}, {"Uninstall.exe", "uninst"}});
  }
  void setup(const std::vector<File>& files) {
    // Opening the stream replaces the earlier setup file, and the temporary stream closes at the
    // end of the statement, so the file is complete before a run reads it.
    std::ofstream(tmp / "TessivoSetup.exe", std::ios::binary)
        << text(installerOf(minimalPE(true), zipOf(files)));
  }
  fs::path host(const std::string& windowsPath) const { return fsPath(p.host(windowsPath)); }
  // Hands over both the split arguments and the raw line, as the flow takes both.
  int run(const std::string& line) {
    auto args = split(line);
    return Run(p, m, args, line);
  }
};

TEST(Flow, SilentInstallPlacesFilesAndWritesTheRecord) {
  Machine x;
  ASSERT_EQ(x.run("/S"), 0) << x.p.stderrText;
  EXPECT_EQ(slurp(x.host(kDir + "\\Tessivo.exe")), "app");
  EXPECT_EQ(slurp(x.host(kDir + "\\docs\\readme.txt")), "readme");
  EXPECT_EQ(slurp(x.host(kDir + "\\Uninstall.exe")), "uninst");
  struct Value {
    const char* name;
    std::string data;
  };
  // "<no value>" checks that the value is absent, not just empty: this manifest sets no publisher
  // and does not ask for a Path entry.
  for (const Value& v : {
           Value{"DisplayName", "Tessivo"},
           Value{"DisplayVersion", "0.3.0"},
           Value{"DisplayIcon", kDir + "\\Tessivo.exe"},
           Value{"InstallLocation", kDir},
           Value{"UninstallString", "\"" + kDir + "\\Uninstall.exe\""},
           Value{"QuietUninstallString", "\"" + kDir + "\\Uninstall.exe\" /S"},
           Value{"Publisher", "<no value>"},
           Value{"WexoPathAddedDir", "<no value>"},
       }) {
    SCOPED_TRACE(v.name);
    EXPECT_EQ(x.p.string(kKey, v.name), v.data);
  }
  EXPECT_EQ(x.p.registry[kKey]["NoModify"].type, kRegDword);
  // Reads the record back through the program's own reader, so writer and reader have to agree on
  // the format.
  EXPECT_EQ(readInstalledRecord(x.p, x.m).files, x.m.Files);
  EXPECT_EQ(readInstalledRecord(x.p, x.m).dirs, x.m.Dirs);
  // Declarations, shortcut, one registration run; no dialog, nothing started.
  const std::string exe = kDir + "\\Tessivo.exe";
  // The empty name stands for the key's default value, which is where Windows looks for the
  // command.
  EXPECT_EQ(x.p.string("Software\\Classes\\Tessivo.Clip\\shell\\open\\command", ""),
            "\"" + exe + "\" \"%1\"");
  // An empty result means that the value exists without text; an absent one would read "<no
  // value>".
  EXPECT_EQ(x.p.string("Software\\Classes\\.tclip\\OpenWithProgids", "Tessivo.Clip"), "");
  EXPECT_EQ(x.p.string("Software\\Classes\\tessivo", ""), "URL:Tessivo");
  // The link is preceded by "--", the usual mark for the end of options, while the file command
  // above has none.
  EXPECT_EQ(x.p.string("Software\\Classes\\tessivo\\shell\\open\\command", ""),
            "\"" + exe + "\" -- \"%1\"");
  // Compares the whole map, so an unwanted desktop shortcut would fail here too.
  EXPECT_EQ(x.p.shortcuts,
            (std::map<std::string, std::string>{{"C:\\Start\\Programs\\Tessivo.lnk", exe}}));
  EXPECT_EQ(x.p.runs,
            (std::vector<std::string>{
                exe + " --wexo-register-toast=C:\\Start\\Programs\\Tessivo.lnk (10000ms, kill)"}));
  EXPECT_TRUE(x.p.dialogs.empty());
  EXPECT_TRUE(x.p.started.empty());
  EXPECT_FALSE(x.p.lockHeld) << "released at the end";

  // A second machine keeps the log and the lists of the first install out of this check. The app
  // is started without the "foreground" mark.
  Machine y;
  ASSERT_EQ(y.run("/S /RELAUNCH"), 0) << y.p.stderrText;
  EXPECT_EQ(y.p.started, (std::vector<std::string>{exe}));
}

TEST(Flow, InteractiveInstallAsksShowsProgressAndOffersToOpen) {
  Machine x;
  // The answer names another folder than the one offered, so the first dialog shows kDir while the
  // files must arrive on D:.
  x.p.installAnswer = InstallChoice{.dir = "D:\\Apps\\T", .desktop = true, .install = true};
  x.p.finishedOpens = true;
  // The language switch chooses both the texts and the display name from the manifest's Names.
  ASSERT_EQ(x.run("/LANG=2052"), 0) << x.p.stderrText;
  EXPECT_EQ(x.p.dialogs, (std::vector<std::string>{
                             "confirmInstall 安装 Tessivo 中文: " + kDir,
                             "progress Tessivo 中文: 请稍候…",
                             "finished Tessivo 中文: 已完成。",
                         }));
  EXPECT_EQ(slurp(x.host("D:\\Apps\\T\\Tessivo.exe")), "app");
  // The shortcut's file name stays "Tessivo" even though the dialogs show the Chinese name.
  EXPECT_TRUE(x.p.shortcuts.contains("C:\\Desktop\\Tessivo.lnk"));
  // Opening from the final dialog allows the app to come to the foreground, unlike the silent
  // relaunch.
  EXPECT_EQ(x.p.started, (std::vector<std::string>{"D:\\Apps\\T\\Tessivo.exe foreground"}));
  EXPECT_TRUE(x.p.called("progress 15/15"));
}

TEST(Flow, DeclinedOrCancelledChangesNothingAndExitsZero) {
  struct Case {
    const char* name;
    std::function<void(Machine&)> arrange;
    const char* line;
  };
  const Case cases[] = {
      {"install declined", [](Machine& x) { x.p.installAnswer = InstallChoice{}; }, ""},
      {"running app kept",
       [](Machine& x) {
         // A running app leads to a question, and answering no must neither close the process nor
         // install anything.
         x.p.running = {42};
         x.p.runningAnswer = false;
       },
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Machine x;
    c.arrange(x);
    EXPECT_EQ(x.run(c.line), 0);
    EXPECT_EQ(x.p.stderrText, "");
    EXPECT_FALSE(fs::exists(x.host(kDir)));
    EXPECT_FALSE(x.p.registry.contains(kKey));
    // The first case has no process to begin with; in the second, the one process must still be in
    // the list.
    EXPECT_EQ(x.p.running.size(), x.p.runningAnswer ? 0u : 1u);
  }
}

TEST(Flow, ErrorsGoToStandardErrorAndTheBoxUnlessSilent) {
  struct Case {
    const char* name;
    std::function<void(Machine&)> arrange;
    const char* line;
    const char* err;
    // Whether the failure also appears as a dialog. /S counts once it has been read: "/S /X" fails
    // silently, but "/X /S" fails at /X, before /S is reached, and shows the box.
    bool box;
  };
  // The truncated setup keeps 600 bytes: the 512-byte image and the start of the zip, so the
  // footer at the end is lost.
  const Case cases[] = {
      {"bad argument after /S", nullptr, "/S /X", "unknown installer argument \"/X\"", false},
      {"bad argument before /S", nullptr, "/X /S", "unknown installer argument \"/X\"", true},
      {"bad language", nullptr, "/LANG=0", "/LANG needs a Windows UI language ID, such as 2052",
       true},
      {"empty directory", nullptr, "/D=", "/D needs an installation directory", true},
      {"installer given the uninstall switch", nullptr, "/S --wexo-uninstall-from=C:\\x",
       "this is an installer, not an uninstaller", false},
      {"another installer runs", [](Machine& x) { x.p.lockHeld = true; }, "/S",
       "another installer for this app is running", false},
      {"volume root", nullptr, "/S /D=C:\\", "cannot install into a volume root", false},
      {"invalid manifest", [](Machine& x) { x.m.Exe = "other.exe"; }, "",
       "installer payload has no application executable", true},
      {"truncated setup", [](Machine& x) { fs::resize_file(x.tmp / "TessivoSetup.exe", 600); },
       "/S", "installer has no payload footer", false},
      {"entry that climbs out",
       [](Machine& x) {
         // The bad entry comes after a good one. The folder check at the end of the loop shows
         // that the good one is not left behind either.
         x.setup({{"Tessivo.exe", "a"}, {"../evil.txt", "b"}, {"Uninstall.exe", "u"}});
       },
       "/S", "unexpected installer payload \"../evil.txt\"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Machine x;
    // A case without preparation passes nullptr, which makes an empty function that must not be
    // called.
    if (c.arrange) c.arrange(x);
    EXPECT_EQ(x.run(c.line), 1);
    // Compares the entire text, so the message has to appear exactly once, followed by one line
    // break.
    EXPECT_EQ(x.p.stderrText, std::string(c.err) + "\n");
    EXPECT_EQ(x.p.dialogs, c.box
                               ? std::vector<std::string>{"failure Tessivo: " + std::string(c.err)}
                               : std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(x.host(kDir)));
  }
}

TEST(Flow, ReinstallRemovesDroppedFilesAndAnotherDirectoryMovesTheRecord) {
  Machine x;
  ASSERT_EQ(x.run("/S"), 0);
  // The new version no longer lists docs/readme.txt or its folder, so the second install has to
  // find them through the earlier record.
  x.m.Files = {"Tessivo.exe"};
  x.m.Dirs = {};
  x.setup({{"Tessivo.exe", "app 2"}, {"Uninstall.exe", "uninst 2"}});
  ASSERT_EQ(x.run("/S"), 0) << x.p.stderrText;
  EXPECT_EQ(slurp(x.host(kDir + "\\Tessivo.exe")), "app 2");
  EXPECT_FALSE(fs::exists(x.host(kDir + "\\docs")));
  // An empty list of folders is recorded by leaving the value out.
  EXPECT_EQ(x.p.string(kKey, "WexoInstalledDirs"), "<no value>");

  // There is one record per app. Installing elsewhere points it to the new folder, and the old
  // folder keeps its files.
  ASSERT_EQ(x.run("/S /D=D:\\Other"), 0) << x.p.stderrText;
  EXPECT_TRUE(fs::exists(x.host(kDir + "\\Tessivo.exe"))) << "the old folder stays";
  EXPECT_EQ(x.p.string(kKey, "InstallLocation"), "D:\\Other");
}

// A folder from the command line is used as Windows names it, or refused before anything
// is written when Windows would change it, refuse it, or not start programs inside it.
TEST(Flow, FolderNamesAsWindowsNamesThem) {
  // 21 elements of 10 Cyrillic letters: 252 UTF-16 units with the longest name, far
  // more bytes than that in UTF-8.
  std::string cyrillic = "C:";
  // The path has 2 + 21 * 11 = 233 units, and a backslash plus the 18-character name brings it to
  // 252, below 259. In UTF-8 the folder alone takes 443 bytes, so a check that counts bytes would
  // refuse it.
  for (int i = 0; i < 21; ++i) cyrillic += "\\ЖЖЖЖЖЖЖЖЖЖ";
  // The longest name of the test installation is the list of installed files (18).
  const std::string longest = "C:\\" + std::string(259 - 18 - 1 - 3, 'a');
  struct Case {
    const char* name;
    std::string dir;
    std::string err;        // empty: installed there
    std::string path = {};  // the user's Path after the install
  };
  // The longest allowed folder has 3 + 237 = 240 characters, and 240 + 1 + 18 gives exactly 259.
  // One more letter gives 260, and the folder of 305 characters gives 324. A folder that contains
  // a semicolon is quoted in Path, where semicolons separate entries.
  const Case cases[] = {
      {"trailing dot", "C:\\trailing dot.\\T",
       "cannot install into \"C:\\trailing dot.\\T\": the folder name \"trailing dot.\" ends in "
       "a dot or a space, which Windows drops"},
      {"trailing space", "C:\\Apps \\T",
       "cannot install into \"C:\\Apps \\T\": the folder name \"Apps \" ends in a dot or a "
       "space, which Windows drops"},
      {"stream of a file", "C:\\ads:stream",
       "cannot install into \"C:\\ads:stream\": a folder name cannot hold \":\", which Windows "
       "reads as a stream of a file"},
      {"device name", "C:\\Apps\\CON",
       "cannot install into \"C:\\Apps\\CON\": \"CON\" is a device name on Windows"},
      {"device name with an extension", "C:\\Apps\\com1.log\\T",
       "cannot install into \"C:\\Apps\\com1.log\\T\": \"com1.log\" is a device name on Windows"},
      {"wildcard", "C:\\Apps\\T?",
       "cannot install into \"C:\\Apps\\T?\": a folder name cannot hold \"?\""},
      {"semicolon", "C:\\Tools;Stuff\\T", "",
       "C:\\Tools;\"C:\\Quoted;Dir\";\"C:\\Tools;Stuff\\T\""},
      {"non-ASCII", "C:\\Программы\\Тессиво", "",
       "C:\\Tools;\"C:\\Quoted;Dir\";C:\\Программы\\Тессиво"},
      {"non-ASCII counted in UTF-16 units", cyrillic, "",
       "C:\\Tools;\"C:\\Quoted;Dir\";" + cyrillic},
      {"longest allowed", longest, "", "C:\\Tools;\"C:\\Quoted;Dir\";" + longest},
      {"one too long", longest + "b",
       "cannot install into \"" + longest + "b" +
           "\": the folder is too long, as \"WexoInstalled.json\" in it would have a path of 260 "
           "characters and Windows allows 259"},
      {"305 characters", "C:\\" + std::string(302, 'x'),
       "cannot install into \"C:\\" + std::string(302, 'x') +
           "\": the folder is too long, as \"WexoInstalled.json\" in it would have a path of 324 "
           "characters and Windows allows 259"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Machine x;
    // Command asks for the Path entry that the cases compare.
    x.m.Command = true;
    // The second entry holds a semicolon inside quotes, so code that cut the value at each
    // semicolon would damage it.
    const std::string before = "C:\\Tools;\"C:\\Quoted;Dir\"";
    x.p.setString("Environment", "Path", before);
    const std::string line = "/S /D=" + c.dir;
    const int code = tessinst::Run(x.p, x.m, split(line), line);
    if (!c.err.empty()) {
      EXPECT_EQ(code, 1);
      EXPECT_EQ(x.p.stderrText, c.err + "\n");
      // The setup file lies beside the drive folder and not in it, so even an empty folder created
      // under C: would show here.
      EXPECT_FALSE(fs::exists(x.tmp / "C")) << "nothing is written";
      EXPECT_FALSE(x.p.registry.contains(kKey));
      continue;
    }
    ASSERT_EQ(code, 0) << x.p.stderrText;
    EXPECT_EQ(slurp(x.host(c.dir + "\\Tessivo.exe")), "app");
    // readString keeps letters outside ASCII, which the platform's own string helper would turn
    // into "?".
    EXPECT_EQ(readString(x.p, kKey, "InstallLocation"), c.dir);
    EXPECT_EQ(readString(x.p, "Environment", "Path"), c.path);
    // The uninstall finds its Path entry again and leaves the others as they were.
    x.m.Uninstall = true;
    // From here the same machine acts as the uninstaller's temporary copy; the path has to look
    // like one for the uninstall to run.
    x.p.self = "C:\\Temp\\wexo-uninstall-1\\Uninstall.exe";
    // Passed directly as a ready argument list with an empty raw line, so the folder does not go
    // through split.
    ASSERT_EQ(tessinst::Run(x.p, x.m, {"/S", "--wexo-uninstall-from=" + c.dir}, ""), 0)
        << x.p.stderrText;
    EXPECT_FALSE(fs::exists(x.host(c.dir + "\\Tessivo.exe")));
    // Must match the starting value byte for byte, including the quotes around the foreign entry.
    EXPECT_EQ(readString(x.p, "Environment", "Path"), before);
    EXPECT_FALSE(x.p.registry.contains(kKey));
  }
}

// Before these checks a trailing dot was recorded as typed while Windows put the files
// elsewhere: the record still names the installation, by the folder's identity.
TEST(Flow, RecordInAnotherSpellingStillNamesTheInstallation) {
  Machine x;
  ASSERT_EQ(x.run("/S /D=C:\\dot\\T"), 0) << x.p.stderrText;
  // Rewrites the record after the install. The fake file system drops the dot, so both spellings
  // lead to the same real folder, although the texts differ.
  x.p.setString(kKey, "InstallLocation", "C:\\dot.\\T");
  x.m.Uninstall = true;
  x.p.self = "C:\\Temp\\wexo-uninstall-1\\Uninstall.exe";
  ASSERT_EQ(x.run("/S --wexo-uninstall-from=C:\\dot\\T"), 0) << x.p.stderrText;
  // The record and the shortcut go only if the uninstall recognises the folder as the recorded
  // one.
  EXPECT_FALSE(x.p.registry.contains(kKey));
  EXPECT_TRUE(x.p.shortcuts.empty());
  EXPECT_FALSE(fs::exists(x.host("C:\\dot\\T\\Tessivo.exe")));
}

TEST(Flow, PathEntryFollowsTheInstallation) {
  Machine x;
  x.m.Command = true;
  // Path is stored as an expandable string, and the check at the end shows that rewriting it keeps
  // that type.
  x.p.setString("Environment", "Path", "C:\\Tools", kRegExpandSz);
  ASSERT_EQ(x.run("/S"), 0);
  EXPECT_EQ(x.p.string("Environment", "Path"), "C:\\Tools;" + kDir);
  // The record remembers which folder was added to Path, so a later run can remove that entry and
  // leave the others.
  EXPECT_EQ(x.p.string(kKey, "WexoPathAddedDir"), kDir);
  // Moving the installation moves the entry; dropping Command removes it.
  ASSERT_EQ(x.run("/S /D=D:\\T"), 0);
  // The old entry is replaced and not joined by a second one.
  EXPECT_EQ(x.p.string("Environment", "Path"), "C:\\Tools;D:\\T");
  x.m.Command = false;
  ASSERT_EQ(x.run("/S"), 0);
  EXPECT_EQ(x.p.string("Environment", "Path"), "C:\\Tools");
  EXPECT_EQ(x.p.registry["Environment"]["Path"].type, kRegExpandSz);
  EXPECT_EQ(x.p.string(kKey, "WexoPathAddedDir"), "<no value>");
}

// The installed uninstaller only runs its temporary copy; the copy does the work.
TEST(Flow, UninstallerRoles) {
  Machine x;
  x.m.Uninstall = true;
  // This path does not look like a temporary copy, so the program takes the role of the installed
  // uninstaller.
  x.p.self = "C:\\Programs\\Tessivo\\Uninstall.exe";
  EXPECT_EQ(x.run("/S /D=C:\\x"), 1);
  EXPECT_EQ(x.p.stderrText, "the uninstaller does not take installation options\n");
  // A value other than 0 and 1, so the result can only be the copy's exit code passed through.
  x.p.temporaryExitCode = 5;
  EXPECT_EQ(x.run("/S /LANG=2052"), 5);
  EXPECT_TRUE(
      x.p.called("runTemporaryUninstaller C:\\Programs\\Tessivo\\Uninstall.exe "
                 "C:\\Programs\\Tessivo /S 2052"));
  EXPECT_FALSE(x.p.called("lockInstallation")) << "the installed uninstaller takes no lock";
  // Messages are appended to this text, so the earlier one has to be cleared before the next
  // comparison.
  x.p.stderrText.clear();
  // The switch meant for the copy is refused when the installed uninstaller receives it.
  EXPECT_EQ(x.run("/S --wexo-uninstall-from=C:\\Programs\\Tessivo"), 1);
  EXPECT_EQ(x.p.stderrText, "the uninstaller runs from its temporary copy\n");
}

TEST(Flow, UninstallRemovesWhatTheInstallAdded) {
  Machine x;
  x.m.Command = true;
  ASSERT_EQ(x.run("/S"), 0);
  const std::string exe = kDir + "\\Tessivo.exe";
  // The app's autostart entry, named by its ID. The entry called "other" below checks that the
  // uninstall goes by name and does not empty the key.
  x.p.setString(std::string(kRunKey), x.m.ID, "\"" + exe + "\" --minimized");
  x.p.setString(std::string(kStartupApprovedKey), x.m.ID, "on");
  x.p.setString(std::string(kRunKey), "other", "C:\\Other\\other.exe");
  // logs is in RemoveOnUninstall and has a subfolder, so its removal has to be recursive.
  // prefs.json beside it is not listed and must stay.
  fs::create_directories(x.host("C:\\Users\\me\\AppData\\Roaming\\io.tessivo.Test\\logs\\old"));
  std::ofstream(x.host("C:\\Users\\me\\AppData\\Roaming\\io.tessivo.Test\\prefs.json")) << "{}";
  // Another program took the URL scheme over.
  x.p.setString("Software\\Classes\\tessivo\\shell\\open\\command", "", "\"C:\\Other\\o.exe\" %1");
  // A file that neither the manifest nor the record knows, which also keeps the installation
  // folder from being empty.
  std::ofstream(x.host(kDir + "\\user.txt")) << "mine";

  x.m.Uninstall = true;
  x.p.self = "C:\\Temp\\wexo-uninstall-123\\Uninstall.exe";
  ASSERT_EQ(x.run("/S --wexo-uninstall-from=" + kDir), 0) << x.p.stderrText;
  EXPECT_FALSE(fs::exists(x.host(exe)));
  EXPECT_FALSE(fs::exists(x.host(kDir + "\\docs")));
  EXPECT_EQ(slurp(x.host(kDir + "\\user.txt")), "mine") << "files nobody listed stay";
  // The folder of the temporary copy does not exist on this machine, so the rename fails and the
  // file stays. The fake clean-up only records its request.
  EXPECT_TRUE(fs::exists(x.host(kDir + "\\Uninstall.exe")))
      << "left to the clean-up command where it cannot be moved aside";
  EXPECT_FALSE(x.p.registry.contains(kKey));
  EXPECT_TRUE(x.p.shortcuts.empty());
  EXPECT_FALSE(x.p.registry.contains("Software\\Classes\\Tessivo.Clip"));
  EXPECT_EQ(x.p.string("Software\\Classes\\tessivo\\shell\\open\\command", ""),
            "\"C:\\Other\\o.exe\" %1");
  // There was no Path before the install. Removing the single entry leaves an empty value and not
  // a missing one.
  EXPECT_EQ(x.p.string("Environment", "Path"), "");
  EXPECT_EQ(x.p.string(std::string(kRunKey), x.m.ID), "<no value>");
  EXPECT_EQ(x.p.string(std::string(kStartupApprovedKey), x.m.ID), "<no value>");
  EXPECT_EQ(x.p.string(std::string(kRunKey), "other"), "C:\\Other\\other.exe");
  EXPECT_FALSE(fs::exists(x.host("C:\\Users\\me\\AppData\\Roaming\\io.tessivo.Test\\logs")));
  EXPECT_TRUE(fs::exists(x.host("C:\\Users\\me\\AppData\\Roaming\\io.tessivo.Test\\prefs.json")));
  EXPECT_EQ(x.p.cleanups, (std::vector<std::string>{"C:\\Temp\\wexo-uninstall-123\\Uninstall.exe|" +
                                                    kDir + "\\Uninstall.exe|io.tessivo.Test"}));
  // The install's registration run is earlier in the list, so the last entry is the uninstall's
  // own.
  EXPECT_EQ(x.p.runs.back(), exe + " --wexo-unregister-toast (10000ms, kill)");
}

// The installed Uninstall.exe, still running while its copy works, moves next to the
// copy so that the installation folder goes at once; the clean-up deletes it there.
TEST(Flow, UninstallMovesTheInstalledUninstallerAsideAndRemovesTheFolder) {
  const struct {
    const char* name;
    bool copyFolder;  // the copy's folder exists, so the move can succeed
    bool userFile;
    bool folderGone;
    // The path handed to the clean-up as the second file to delete: the moved file if the move
    // worked, otherwise the one in the installation folder.
    std::string cleanupOriginal;
  } cases[] = {
      {"moved, folder emptied", true, false, true,
       "C:\\Temp\\wexo-uninstall-7\\Uninstall.installed.exe"},
      {"moved, the user's file stays", true, true, false,
       "C:\\Temp\\wexo-uninstall-7\\Uninstall.installed.exe"},
      {"not movable: deleted in place later", false, false, false, kDir + "\\Uninstall.exe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Machine x;
    ASSERT_EQ(x.run("/S"), 0);
    x.m.Uninstall = true;
    x.p.self = "C:\\Temp\\wexo-uninstall-7\\Uninstall.exe";
    if (c.copyFolder) fs::create_directories(x.host("C:\\Temp\\wexo-uninstall-7"));
    // Written after the install, so no list names it. It is the one thing that can keep the folder
    // once the uninstaller has moved out.
    if (c.userFile) std::ofstream(x.host(kDir + "\\user.txt")) << "mine";
    ASSERT_EQ(x.run("/S --wexo-uninstall-from=" + kDir), 0) << x.p.stderrText;
    EXPECT_EQ(fs::exists(x.host(kDir)), !c.folderGone);
    // The uninstaller is gone from its old place exactly when the rename had a folder to go to.
    EXPECT_EQ(fs::exists(x.host(kDir + "\\Uninstall.exe")), !c.copyFolder);
    // The file still exists wherever the clean-up is told to look, since the fake does not delete
    // it.
    EXPECT_EQ(fs::exists(x.host(c.cleanupOriginal)), true);
    EXPECT_EQ(x.p.cleanups, (std::vector<std::string>{"C:\\Temp\\wexo-uninstall-7\\Uninstall.exe|" +
                                                      c.cleanupOriginal + "|io.tessivo.Test"}));
  }
}

TEST(Flow, DeclinedOrFailedUninstallKeepsTheInstalledUninstaller) {
  for (bool decline : {true, false}) {
    SCOPED_TRACE(decline ? "declined" : "failed");
    Machine x;
    ASSERT_EQ(x.run("/S"), 0);
    x.m.Uninstall = true;
    x.p.self = "C:\\Temp\\wexo-uninstall-9\\Uninstall.exe";
    x.p.uninstallAnswer = !decline;
    // Set after the install, so the count starts with the uninstall and its first deleteTree call
    // fails.
    if (!decline) {
      x.p.failOp = "deleteTree";
      x.p.failNth = 1;
    }
    // Run without /S so that the question is asked. Declining is a normal end with code 0, while
    // the injected failure gives 1.
    EXPECT_EQ(x.run("--wexo-uninstall-from=" + kDir), decline ? 0 : 1);
    // The middle part is empty: only the temporary copy is to be deleted, and the installed
    // uninstaller stays available for another try.
    EXPECT_EQ(
        x.p.cleanups,
        (std::vector<std::string>{"C:\\Temp\\wexo-uninstall-9\\Uninstall.exe||io.tessivo.Test"}));
    EXPECT_TRUE(x.p.registry.contains(kKey));
    // The files are checked only after declining; for the failed run the test makes no claim about
    // them.
    if (decline) {
      EXPECT_TRUE(fs::exists(x.host(kDir + "\\Tessivo.exe")));
    }
  }
}

// A chosen folder that already holds files of the payload's names (the user's own, not
// an installation's) is changed only when the user agrees.
TEST(Flow, UsersFilesInAChosenFolderAreReplacedOnlyWhenAgreed) {
  const std::string docs = "C:\\Users\\me\\Documents";
  struct Case {
    const char* name;
    const char* line;
    bool answer;
    bool earlierInstall;  // the folder holds an earlier installation whose record moved
    int code;
    bool replaced;
    std::vector<std::string> dialogs;
  };
  // The silent run cannot ask, so it fails and names each file that stands in the way.
  const std::string err = "cannot install into \"" + docs +
                          "\": it already holds \"Tessivo.exe\", \"docs/readme.txt\", which "
                          "installing would replace; nothing was changed";
  // Only the first line of the question is expected, because confirmReplace records no more than
  // that.
  const std::string asked = "confirmReplace Tessivo: " + docs +
                            ": Tessivo.exe, docs/readme.txt (These files are already in the "
                            "folder and would be replaced:)";
  // The expected dialogs are prefixes, in order: the replace question follows the choice of a
  // folder and comes before any progress.
  const Case cases[] = {
      {"silent", "/S /D=C:\\Users\\me\\Documents", true, false, 1, false, {}},
      {"declined",
       "/D=C:\\Users\\me\\Documents",
       false,
       false,
       0,
       false,
       {"confirmInstall", asked}},
      {"agreed",
       "/D=C:\\Users\\me\\Documents",
       true,
       false,
       0,
       true,
       {"confirmInstall", asked, "progress", "finished"}},
      {"an earlier installation's files",
       "/S /D=C:\\Users\\me\\Documents",
       true,
       true,
       0,
       true,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Machine x;
    // The first run places files and the installer's list in the folder, and the second moves the
    // record away. What remains is an installation known by its list alone.
    if (c.earlierInstall) {
      ASSERT_EQ(x.run("/S /D=" + docs), 0);
      ASSERT_EQ(x.run("/S /D=D:\\Elsewhere"), 0);
    }
    fs::create_directories(x.host(docs + "\\docs"));
    // Overwrites the earlier installation's files as well, so in that case their names in the
    // list, and not their contents, allow the silent replacement.
    std::ofstream(x.host(docs + "\\Tessivo.exe")) << "mine";
    std::ofstream(x.host(docs + "\\docs\\readme.txt")) << "mine too";
    x.p.replaceAnswer = c.answer;
    x.p.stderrText.clear();
    EXPECT_EQ(x.run(c.line), c.code);
    EXPECT_EQ(x.p.stderrText, c.code ? err + "\n" : "");
    EXPECT_EQ(slurp(x.host(docs + "\\Tessivo.exe")), c.replaced ? "app" : "mine");
    EXPECT_EQ(slurp(x.host(docs + "\\docs\\readme.txt")), c.replaced ? "readme" : "mine too");
    // The uninstaller was not there before in the refused cases, so finding it would mean that a
    // refused install had written something.
    EXPECT_EQ(fs::exists(x.host(docs + "\\Uninstall.exe")), c.replaced);
    // Stops the test on a different number, which keeps the index in the loop below within both
    // lists.
    ASSERT_EQ(x.p.dialogs.size(), c.dialogs.size());
    for (size_t i = 0; i < c.dialogs.size(); ++i)
      EXPECT_TRUE(x.p.dialogs[i].starts_with(c.dialogs[i])) << x.p.dialogs[i];
  }
}

// An uninstaller copied next to the user's own files of the same names (a download
// folder) finds no record naming the folder and no list of installed files: it removes
// nothing, asks nothing and says why.
TEST(Flow, StrayUninstallerRemovesNothing) {
  for (bool silent : {true, false}) {
    SCOPED_TRACE(silent ? "silent" : "interactive");
    Machine x;
    // A proper installation elsewhere, so a record does exist but names another folder than the
    // one given below.
    ASSERT_EQ(x.run("/S"), 0);
    x.m.Uninstall = true;
    x.p.self = "C:\\Temp\\wexo-uninstall-1\\Uninstall.exe";
    fs::create_directories(x.host("C:\\Users\\me\\Downloads"));
    std::ofstream(x.host("C:\\Users\\me\\Downloads\\Tessivo.exe")) << "the user's";
    const std::string err =
        "nothing was removed: \"C:\\Users\\me\\Downloads\" is not where Tessivo is recorded "
        "as installed, and it holds no list of the files an installer placed there";
    EXPECT_EQ(
        x.run(std::string(silent ? "/S " : "") + "--wexo-uninstall-from=C:\\Users\\me\\Downloads"),
        1);
    EXPECT_EQ(x.p.stderrText, err + "\n");
    EXPECT_EQ(x.p.dialogs, silent ? std::vector<std::string>{}
                                  : std::vector<std::string>{"failure Tessivo: " + err});
    EXPECT_EQ(slurp(x.host("C:\\Users\\me\\Downloads\\Tessivo.exe")), "the user's");
    // The record of the real installation must survive the refused run.
    EXPECT_TRUE(x.p.registry.contains(kKey));
    // An empty middle part: the clean-up is asked to delete the temporary copy and nothing in the
    // download folder.
    EXPECT_EQ(x.p.cleanups.back(), "C:\\Temp\\wexo-uninstall-1\\Uninstall.exe||io.tessivo.Test")
        << "the uninstaller copy is not deleted";
  }
}

// A folder whose record moved to another installation still holds the installer's list:
// exactly what it names goes, and the other installation's record stays.
TEST(Flow, UnrecordedInstallationRemovesWhatItsListNames) {
  Machine x;
  // The second install takes over the single record, so D:\Old is left with its files and its own
  // list.
  ASSERT_EQ(x.run("/S /D=D:\\Old"), 0);
  ASSERT_EQ(x.run("/S /D=D:\\New"), 0);
  std::ofstream(x.host("D:\\Old\\notes.txt")) << "mine";
  x.m.Uninstall = true;
  x.m.Files.push_back("plugin.dll");  // a later version lists more than the old one placed
  // The current manifest names this file but the old folder's list does not. Its survival shows
  // that the list decides what is removed.
  std::ofstream(x.host("D:\\Old\\plugin.dll")) << "mine too";
  x.p.self = "C:\\Temp\\wexo-uninstall-1\\Uninstall.exe";
  ASSERT_EQ(x.run("/S --wexo-uninstall-from=D:\\Old"), 0) << x.p.stderrText;
  EXPECT_FALSE(fs::exists(x.host("D:\\Old\\Tessivo.exe")));
  EXPECT_FALSE(fs::exists(x.host("D:\\Old\\docs")));
  EXPECT_FALSE(fs::exists(x.host("D:\\Old\\WexoInstalled.json")));
  EXPECT_EQ(slurp(x.host("D:\\Old\\notes.txt")), "mine");
  EXPECT_EQ(slurp(x.host("D:\\Old\\plugin.dll")), "mine too");
  // The uninstall of the old folder must not clear a record that names another one.
  EXPECT_EQ(x.p.string(kKey, "InstallLocation"), "D:\\New");
  EXPECT_TRUE(fs::exists(x.host("D:\\New\\Tessivo.exe")));
}

TEST(Flow, AppDataRemovalRefusesLinksAndNeedsAnAbsoluteFolder) {
  auto m = manifestWith({"Tessivo.exe"});
  // A nested entry removes just its last element: cache/tmp goes, and the parent folder cache
  // stays.
  m.RemoveOnUninstall = {"logs", "cache/tmp"};
  tesstest::TempDir tmp;
  // hostRoot stays empty here, so the paths are the host's own and reach the real file system
  // unchanged.
  FakePlatform p;
  fs::create_directories(tmp / "io.tessivo.Test" / "cache" / "tmp" / "x");
  fs::create_directories(tmp / "io.tessivo.Test" / "logs");
  fs::create_directories(tmp / "outside" / "tmp");
  // The first argument is the app data root. The folder named after the manifest's ID is looked
  // for inside it.
  EXPECT_TRUE(removeAppData(p, utf8(tmp.path()), m));
  EXPECT_FALSE(fs::exists(tmp / "io.tessivo.Test" / "cache" / "tmp"));
  EXPECT_TRUE(fs::exists(tmp / "io.tessivo.Test" / "cache"));
  EXPECT_TRUE(removeAppData(p, utf8(tmp / "missing"), m)) << "a missing folder is success";
  auto rel = removeAppData(p, "relative", m);
  ASSERT_FALSE(rel);
  // A relative root is refused, as it would otherwise depend on the current folder.
  EXPECT_EQ(rel.error().message(), "missing or relative APPDATA");
#ifndef _WIN32
  fs::remove_all(tmp / "io.tessivo.Test" / "cache");
  // The parent of the listed folder now leads out of the app's data. Following it would delete
  // outside/tmp, which the last check shows to be still there.
  fs::create_directory_symlink(tmp / "outside", tmp / "io.tessivo.Test" / "cache");
  auto link = removeAppData(p, utf8(tmp.path()), m);
  ASSERT_FALSE(link);
  EXPECT_EQ(link.error().message(),
            "removing app data \"cache/tmp\": \"cache\" is not a data directory");
  EXPECT_TRUE(fs::exists(tmp / "outside" / "tmp"));
#endif
}

TEST(Flow, SelfRemovalCommand) {
  // Checks the length only, so a change to either script's size has to be matched here.
  EXPECT_EQ(cleanupScript(false).size(), 226u);
  EXPECT_EQ(cleanupScript(true).size(), 359u);
  // The marker ends in the first 16 hexadecimal digits of the 32 in the lock name below, and both
  // are computed from the app's ID.
  EXPECT_EQ(cleanupMarker("io.tessivo.Tessivo"), "WEXoCleanup-e228f025fc6c2fd4");
  EXPECT_EQ(lockName("io.tessivo.Tessivo"),
            "Local\\WEXoInstaller-e228f025fc6c2fd4f1260cc2109afd9a");
  // The marker is echoed to nul, so it has no visible effect but is part of the command line.
  EXPECT_EQ(
      cleanupCommandLine("C:\\Windows\\system32\\cmd.exe", "io.tessivo.Tessivo", false),
      "\"C:\\Windows\\system32\\cmd.exe\" /D /V:OFF /C echo WEXoCleanup-e228f025fc6c2fd4 >nul "
      "& " +
          cleanupScript(false));
  // ROOT and TEMP are the folders that contain the two files, and the list is expected in this
  // order.
  EXPECT_EQ(cleanupEnvironment("C:\\T\\wexo-uninstall-1\\Uninstall.exe", "C:\\P\\T\\Uninstall.exe"),
            (std::vector<std::string>{"WEXO_UNINSTALL_COPY=C:\\T\\wexo-uninstall-1\\Uninstall.exe",
                                      "WEXO_UNINSTALL_ORIGINAL=C:\\P\\T\\Uninstall.exe",
                                      "WEXO_UNINSTALL_ROOT=C:\\P\\T",
                                      "WEXO_UNINSTALL_TEMP=C:\\T\\wexo-uninstall-1"}));
  // Without an installed file there is no folder to remove, so ROOT is present but empty.
  EXPECT_EQ(cleanupEnvironment("C:\\T\\w\\U.exe", "")[2], "WEXO_UNINSTALL_ROOT=");
  EXPECT_EQ(temporaryUninstallerArgs("C:\\P\\T", true, 2052),
            (std::vector<std::string>{"--wexo-uninstall-from=C:\\P\\T", "/S", "/LANG=2052"}));
  // An interactive run passes no /S, and language 0 adds no /LANG, so the folder is all that
  // remains.
  EXPECT_EQ(temporaryUninstallerArgs("C:\\P\\T", false, 0),
            (std::vector<std::string>{"--wexo-uninstall-from=C:\\P\\T"}));
}

TEST(Flow, WindowsCommandLineQuoting) {
  EXPECT_EQ(windowsCommandLine("C:\\A B\\t.exe", {"plain", "with space", "", "q\"uote", "C:\\dir\\",
                                                  "a\\\\b", "tail\\\\\""}),
            "\"C:\\A B\\t.exe\" plain \"with space\" \"\" \"q\\\"uote\" C:\\dir\\ a\\\\b "
            "\"tail\\\\\\\\\\\"\"");
  // The space forces quotes, so the final backslash is doubled. A single one would escape the
  // closing quote and make it part of the argument.
  EXPECT_EQ(windowsCommandLine("p", {"--wexo-uninstall-from=C:\\My Apps\\"}),
            "\"p\" \"--wexo-uninstall-from=C:\\My Apps\\\\\"");
}

TEST(Flow, UpdatingAppIsAwaitedOnceAndForgotten) {
  struct Case {
    const char* value;
    bool awaited;
  };
  // 99999999999 is a number but exceeds 4294967295, the largest 32-bit process ID, so it is
  // ignored like text, an empty value or a negative number.
  for (const Case c : {Case{"1234", true}, Case{"abc", false}, Case{"", false},
                       Case{"99999999999", false}, Case{"-5", false}}) {
    SCOPED_TRACE(c.value);
    FakePlatform p;
    p.env["WEXO_RESTART_AFTER"] = c.value;
    awaitUpdatingApp(p);
    // The variable is removed even when its value is unusable. Programs started later inherit the
    // environment and would otherwise see it too.
    EXPECT_FALSE(p.env.contains("WEXO_RESTART_AFTER"));
    EXPECT_EQ(p.called("awaitProcess"), c.awaited);
  }
}

}  // namespace
