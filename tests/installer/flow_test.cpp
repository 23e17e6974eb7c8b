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

// The per-user uninstall key, ending in the ID that manifestWith sets. Here the record of an
// installation is expected.
const std::string kKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\io.tessivo.Test";
// Where an install without /D goes on a fresh Machine, given the LOCALAPPDATA its constructor
// sets.
const std::string kDir = "C:\\Users\\me\\AppData\\Local\\Programs\\Tessivo";

// A file that cannot be opened reads as empty, so a missing file shows up as a failed comparison
// and not as an exception.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Splits at spaces and drops empty pieces: "/S  /X" gives two arguments and "" gives none. Quotes
// have no meaning here, so paths in test command lines must not contain spaces.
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

// Adds one of each thing an install has to declare and an uninstall has to take back: a second
// language, a file type, a URL scheme and an app data folder. Command stays off, and tests that
// need the Path entry turn it on.
Manifest testManifest() {
  auto m = manifestWith({"Tessivo.exe", "docs/readme.txt"}, {"docs"});
  m.Names = {{1033, "Tessivo"}, {2052, "Tessivo 中文"}};
  m.FileTypes = {{.ProgID = "Tessivo.Clip", .Name = "Tessivo clip", .Extensions = {"tclip"}}};
  m.URLSchemes = {"tessivo"};
  m.RemoveOnUninstall = {"logs"};
  return m;
}

// A machine: a fake platform whose C: drive is a temporary folder, and a setup file.
struct Machine {
  // Declared first and so destroyed last, after the platform whose paths point into it.
  tesstest::TempDir tmp;
  FakePlatform p;
  // Passed anew to each run, so a test can change it between runs to act as a newer version or as
  // the uninstaller.
  Manifest m = testManifest();

  Machine() {
    // From here on Windows paths land below the temporary folder, drive C: in its subfolder C and
    // D: in D.
    p.hostRoot = utf8(tmp.path());
    p.env["LOCALAPPDATA"] = "C:\\Users\\me\\AppData\\Local";
    p.env["APPDATA"] = "C:\\Users\\me\\AppData\\Roaming";
    // The setup file is a path of the host itself, because the installer reads its own payload
    // from there.
    p.self = utf8(tmp / "TessivoSetup.exe");
    // Uninstall.exe is in the payload although the manifest's Files does not list it. The contents
    // add up to 3 + 6 + 6 = 15 bytes, the total the progress test expects.
    setup({{"Tessivo.exe", "app"}, {"docs/readme.txt", "readme"}, {"Uninstall.exe", "uninst"}});
  }
  void setup(const std::vector<File>& files) {
    // Replaces any earlier setup file. The stream is a temporary, so the data is flushed and the
    // file closed before the next statement can run the installer.
    std::ofstream(tmp / "TessivoSetup.exe", std::ios::binary)
        << text(installerOf(minimalPE(true), zipOf(files)));
  }
  fs::path host(const std::string& windowsPath) const { return fs::path(p.host(windowsPath)); }
  int run(const std::string& line) {
    auto args = split(line);
    // Run gets the separate arguments and the raw command line, both made from the same text.
    return Run(p, m, args, line);
  }
};

TEST(Flow, SilentInstallPlacesFilesAndWritesTheRecord) {
  Machine x;
  ASSERT_EQ(x.run("/S"), 0) << x.p.stderrText;
  EXPECT_EQ(slurp(x.host(kDir + "\\Tessivo.exe")), "app");
  EXPECT_EQ(slurp(x.host(kDir + "\\docs\\readme.txt")), "readme");
  EXPECT_EQ(slurp(x.host(kDir + "\\Uninstall.exe")), "uninst");
  // One expected registry value under kKey. The data "<no value>" stands for a value that must not
  // have been written.
  struct Value {
    const char* name;
    std::string data;
  };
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
  // string() reads data as text and would say nothing about a number, so the type is checked
  // directly.
  EXPECT_EQ(x.p.registry[kKey]["NoModify"].type, kRegDword);
  // Reads the stored lists back through the installer's own reader, the one a later run depends on
  // to know which files it placed.
  EXPECT_EQ(readInstalledRecord(x.p, x.m).files, x.m.Files);
  EXPECT_EQ(readInstalledRecord(x.p, x.m).dirs, x.m.Dirs);
  // Declarations, shortcut, one registration run; no dialog, nothing started.
  const std::string exe = kDir + "\\Tessivo.exe";
  EXPECT_EQ(x.p.string("Software\\Classes\\Tessivo.Clip\\shell\\open\\command", ""),
            "\"" + exe + "\" \"%1\"");
  // An empty result means that the value exists without text. Had it not been written, string()
  // would return "<no value>".
  EXPECT_EQ(x.p.string("Software\\Classes\\.tclip\\OpenWithProgids", "Tessivo.Clip"), "");
  EXPECT_EQ(x.p.string("Software\\Classes\\tessivo", ""), "URL:Tessivo");
  EXPECT_EQ(x.p.string("Software\\Classes\\tessivo\\shell\\open\\command", ""),
            "\"" + exe + "\" -- \"%1\"");
  EXPECT_EQ(x.p.shortcuts,
            (std::map<std::string, std::string>{{"C:\\Start\\Programs\\Tessivo.lnk", exe}}));
  // Exactly one helper run, given the shortcut's path, limited to ten seconds and killed after
  // that.
  EXPECT_EQ(x.p.runs,
            (std::vector<std::string>{
                exe + " --wexo-register-toast=C:\\Start\\Programs\\Tessivo.lnk (10000ms, kill)"}));
  EXPECT_TRUE(x.p.dialogs.empty());
  EXPECT_TRUE(x.p.started.empty());
  EXPECT_FALSE(x.p.lockHeld) << "released at the end";

  // A second machine, so that the runs above cannot affect this one. /RELAUNCH starts the app
  // after a silent install, and the missing " foreground" suffix shows that it was not allowed to
  // take the foreground.
  Machine y;
  ASSERT_EQ(y.run("/S /RELAUNCH"), 0) << y.p.stderrText;
  EXPECT_EQ(y.p.started, (std::vector<std::string>{exe}));
}

TEST(Flow, InteractiveInstallAsksShowsProgressAndOffersToOpen) {
  Machine x;
  // The user changes the directory that was offered. The first dialog entry below still shows
  // kDir, while the files and the started app are in D:\\Apps\\T.
  x.p.installAnswer = InstallChoice{.dir = "D:\\Apps\\T", .desktop = true, .install = true};
  x.p.finishedOpens = true;
  ASSERT_EQ(x.run("/LANG=2052"), 0) << x.p.stderrText;
  // The whole list is compared, so order counts and an extra dialog would fail the test. Language
  // 2052 selects the localized name as well as the words.
  EXPECT_EQ(x.p.dialogs, (std::vector<std::string>{
                             "confirmInstall 安装 Tessivo 中文: " + kDir,
                             "progress Tessivo 中文: 请稍候…",
                             "finished Tessivo 中文: 已完成。",
                         }));
  EXPECT_EQ(slurp(x.host("D:\\Apps\\T\\Tessivo.exe")), "app");
  // The shortcut's file name keeps the plain name even though the dialogs use the localized one.
  EXPECT_TRUE(x.p.shortcuts.contains("C:\\Desktop\\Tessivo.lnk"));
  EXPECT_EQ(x.p.started, (std::vector<std::string>{"D:\\Apps\\T\\Tessivo.exe foreground"}));
  // Progress counts the uncompressed bytes of all three payload files and has to reach the total.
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
         // Some process from the installation directory is running, and the user declines to have
         // it closed.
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
    // Declining is not an error: the exit code is 0 and nothing is printed.
    EXPECT_EQ(x.p.stderrText, "");
    EXPECT_FALSE(fs::exists(x.host(kDir)));
    EXPECT_FALSE(x.p.registry.contains(kKey));
    // The declined install had no running processes to begin with, so 0 is expected. In the other
    // case process 42 must still be there.
    EXPECT_EQ(x.p.running.size(), x.p.runningAnswer ? 0u : 1u);
  }
}

TEST(Flow, ErrorsGoToStandardErrorAndTheBoxUnlessSilent) {
  struct Case {
    const char* name;
    std::function<void(Machine&)> arrange;
    const char* line;
    const char* err;
    // Whether a failure dialog is expected. Arguments take effect from left to right: "/S /X" is
    // already silent when /X is refused, while "/X /S" fails before /S is seen and so shows the
    // box.
    bool box;
  };
  // The truncated setup keeps 600 bytes, the 512 of the image and 88 of the zip, so the footer at
  // its end is gone.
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
         // The archive itself is well formed. The name is refused because the manifest does not
         // list it, before anything is written.
         x.setup({{"Tessivo.exe", "a"}, {"../evil.txt", "b"}, {"Uninstall.exe", "u"}});
       },
       "/S", "unexpected installer payload \"../evil.txt\"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Machine x;
    // Cases without preparation hold an empty function, and calling that would throw.
    if (c.arrange) c.arrange(x);
    EXPECT_EQ(x.run(c.line), 1);
    EXPECT_EQ(x.p.stderrText, std::string(c.err) + "\n");
    EXPECT_EQ(x.p.dialogs, c.box
                               ? std::vector<std::string>{"failure Tessivo: " + std::string(c.err)}
                               : std::vector<std::string>{});
    // Every refusal comes before the installation directory is created.
    EXPECT_FALSE(fs::exists(x.host(kDir)));
  }
}

TEST(Flow, ReinstallRemovesDroppedFilesAndAnotherDirectoryMovesTheRecord) {
  Machine x;
  ASSERT_EQ(x.run("/S"), 0);
  // The manifest and the payload have to change together, since an entry the manifest does not
  // list is refused. The next run then acts as an update that dropped docs.
  x.m.Files = {"Tessivo.exe"};
  x.m.Dirs = {};
  x.setup({{"Tessivo.exe", "app 2"}, {"Uninstall.exe", "uninst 2"}});
  ASSERT_EQ(x.run("/S"), 0) << x.p.stderrText;
  EXPECT_EQ(slurp(x.host(kDir + "\\Tessivo.exe")), "app 2");
  // The new manifest no longer mentions docs, so the old list must have come from the record of
  // the first run.
  EXPECT_FALSE(fs::exists(x.host(kDir + "\\docs")));
  // An empty list of directories leaves the value out, and the one from the first install must go.
  EXPECT_EQ(x.p.string(kKey, "WexoInstalledDirs"), "<no value>");

  // Installing elsewhere does not uninstall the old copy. The single record simply points to the
  // new directory.
  ASSERT_EQ(x.run("/S /D=D:\\Other"), 0) << x.p.stderrText;
  EXPECT_TRUE(fs::exists(x.host(kDir + "\\Tessivo.exe"))) << "the old folder stays";
  EXPECT_EQ(x.p.string(kKey, "InstallLocation"), "D:\\Other");
}

TEST(Flow, PathEntryFollowsTheInstallation) {
  Machine x;
  x.m.Command = true;
  // The existing entry and its expandable type both have to survive every change below. Writing
  // Path back as a plain string would stop Windows from expanding references in it.
  x.p.setString("Environment", "Path", "C:\\Tools", kRegExpandSz);
  ASSERT_EQ(x.run("/S"), 0);
  EXPECT_EQ(x.p.string("Environment", "Path"), "C:\\Tools;" + kDir);
  // The record keeps the directory that was added to Path, which is how a later run can tell its
  // own entry from those of the user.
  EXPECT_EQ(x.p.string(kKey, "WexoPathAddedDir"), kDir);
  // Moving the installation moves the entry; dropping Command removes it.
  ASSERT_EQ(x.run("/S /D=D:\\T"), 0);
  EXPECT_EQ(x.p.string("Environment", "Path"), "C:\\Tools;D:\\T");
  x.m.Command = false;
  ASSERT_EQ(x.run("/S"), 0);
  // With Command off the added entry goes, together with its separator, and the user's entry is
  // left as it was.
  EXPECT_EQ(x.p.string("Environment", "Path"), "C:\\Tools");
  EXPECT_EQ(x.p.registry["Environment"]["Path"].type, kRegExpandSz);
  EXPECT_EQ(x.p.string(kKey, "WexoPathAddedDir"), "<no value>");
}

// The installed uninstaller only runs its temporary copy; the copy does the work.
TEST(Flow, UninstallerRoles) {
  Machine x;
  // The same Run serves as installer or uninstaller, and this flag in the manifest decides which.
  x.m.Uninstall = true;
  // A path outside a temporary wexo-uninstall folder, so this process counts as the installed
  // uninstaller.
  x.p.self = "C:\\Programs\\Tessivo\\Uninstall.exe";
  EXPECT_EQ(x.run("/S /D=C:\\x"), 1);
  EXPECT_EQ(x.p.stderrText, "the uninstaller does not take installation options\n");
  // An arbitrary code, to show that the exit code of the temporary copy is passed on unchanged.
  x.p.temporaryExitCode = 5;
  EXPECT_EQ(x.run("/S /LANG=2052"), 5);
  EXPECT_TRUE(
      x.p.called("runTemporaryUninstaller C:\\Programs\\Tessivo\\Uninstall.exe "
                 "C:\\Programs\\Tessivo /S 2052"));
  EXPECT_FALSE(x.p.called("lockInstallation")) << "the installed uninstaller takes no lock";
  // writeError appends, so the message of the first run would otherwise still be there.
  x.p.stderrText.clear();
  // The switch is meant for the temporary copy. Given to the installed uninstaller it is refused,
  // because a program cannot delete its own running file.
  EXPECT_EQ(x.run("/S --wexo-uninstall-from=C:\\Programs\\Tessivo"), 1);
  EXPECT_EQ(x.p.stderrText, "the uninstaller runs from its temporary copy\n");
}

TEST(Flow, UninstallRemovesWhatTheInstallAdded) {
  Machine x;
  x.m.Command = true;
  ASSERT_EQ(x.run("/S"), 0);
  const std::string exe = kDir + "\\Tessivo.exe";
  // Autostart entries that the app might have made for itself. The install did not write them, but
  // they carry its ID and have to go too.
  x.p.setString(std::string(kRunKey), x.m.ID, "\"" + exe + "\" --minimized");
  x.p.setString(std::string(kStartupApprovedKey), x.m.ID, "on");
  // An entry of another program under the same key, which shows that single values are removed and
  // not the whole key.
  x.p.setString(std::string(kRunKey), "other", "C:\\Other\\other.exe");
  // The old folder inside logs checks that removal goes down into subfolders. prefs.json beside it
  // is not listed in RemoveOnUninstall and has to stay.
  fs::create_directories(x.host("C:\\Users\\me\\AppData\\Roaming\\io.tessivo.Test\\logs\\old"));
  std::ofstream(x.host("C:\\Users\\me\\AppData\\Roaming\\io.tessivo.Test\\prefs.json")) << "{}";
  // Another program took the URL scheme over.
  x.p.setString("Software\\Classes\\tessivo\\shell\\open\\command", "", "\"C:\\Other\\o.exe\" %1");
  // A file in neither the record nor the manifest. It also keeps the installation directory from
  // becoming empty.
  std::ofstream(x.host(kDir + "\\user.txt")) << "mine";

  x.m.Uninstall = true;
  // Running from a wexo-uninstall folder makes this process the temporary copy, the role that does
  // the removal.
  x.p.self = "C:\\Temp\\wexo-uninstall-123\\Uninstall.exe";
  ASSERT_EQ(x.run("/S --wexo-uninstall-from=" + kDir), 0) << x.p.stderrText;
  EXPECT_FALSE(fs::exists(x.host(exe)));
  EXPECT_FALSE(fs::exists(x.host(kDir + "\\docs")));
  EXPECT_EQ(slurp(x.host(kDir + "\\user.txt")), "mine") << "files nobody listed stay";
  EXPECT_TRUE(fs::exists(x.host(kDir + "\\Uninstall.exe"))) << "left to the clean-up command";
  EXPECT_FALSE(x.p.registry.contains(kKey));
  EXPECT_TRUE(x.p.shortcuts.empty());
  EXPECT_FALSE(x.p.registry.contains("Software\\Classes\\Tessivo.Clip"));
  // The command no longer names this app's executable, so the scheme belongs to the other program
  // and is left alone.
  EXPECT_EQ(x.p.string("Software\\Classes\\tessivo\\shell\\open\\command", ""),
            "\"C:\\Other\\o.exe\" %1");
  // The install's entry was the sole one. The value remains with empty text, since a deleted value
  // would read "<no value>".
  EXPECT_EQ(x.p.string("Environment", "Path"), "");
  EXPECT_EQ(x.p.string(std::string(kRunKey), x.m.ID), "<no value>");
  EXPECT_EQ(x.p.string(std::string(kStartupApprovedKey), x.m.ID), "<no value>");
  EXPECT_EQ(x.p.string(std::string(kRunKey), "other"), "C:\\Other\\other.exe");
  EXPECT_FALSE(fs::exists(x.host("C:\\Users\\me\\AppData\\Roaming\\io.tessivo.Test\\logs")));
  EXPECT_TRUE(fs::exists(x.host("C:\\Users\\me\\AppData\\Roaming\\io.tessivo.Test\\prefs.json")));
  // The clean-up gets both files that are still in place: the running copy and the installed
  // Uninstall.exe.
  EXPECT_EQ(x.p.cleanups, (std::vector<std::string>{"C:\\Temp\\wexo-uninstall-123\\Uninstall.exe|" +
                                                    kDir + "\\Uninstall.exe|io.tessivo.Test"}));
  // The app has to undo its own registration while its executable still exists, and this is the
  // last helper run of the uninstall.
  EXPECT_EQ(x.p.runs.back(), exe + " --wexo-unregister-toast (10000ms, kill)");
}

TEST(Flow, DeclinedOrFailedUninstallKeepsTheInstalledUninstaller) {
  for (bool decline : {true, false}) {
    SCOPED_TRACE(decline ? "declined" : "failed");
    Machine x;
    ASSERT_EQ(x.run("/S"), 0);
    x.m.Uninstall = true;
    x.p.self = "C:\\Temp\\wexo-uninstall-9\\Uninstall.exe";
    x.p.uninstallAnswer = !decline;
    if (!decline) {
      // Set after the install, so calls of deleteTree made by the install are not counted and the
      // first one of the uninstall fails.
      x.p.failOp = "deleteTree";
      x.p.failNth = 1;
    }
    // Run without /S, so the confirmation dialog appears and can be declined.
    EXPECT_EQ(x.run("--wexo-uninstall-from=" + kDir), decline ? 0 : 1);
    // The empty middle field means that the clean-up removes the temporary copy and not the
    // installed uninstaller. The user can therefore try again.
    EXPECT_EQ(
        x.p.cleanups,
        (std::vector<std::string>{"C:\\Temp\\wexo-uninstall-9\\Uninstall.exe||io.tessivo.Test"}));
    // The record has to survive in both cases, or Windows would no longer list the app for
    // removal.
    EXPECT_TRUE(x.p.registry.contains(kKey));
    // Just the declined run is checked for untouched files; the failed one makes no statement
    // about them.
    if (decline) {
      EXPECT_TRUE(fs::exists(x.host(kDir + "\\Tessivo.exe")));
    }
  }
}

TEST(Flow, UnregisteredDirectoryRemovesOnlyWhatTheManifestLists) {
  Machine x;
  ASSERT_EQ(x.run("/S"), 0);
  x.m.Uninstall = true;
  x.p.self = "C:\\Temp\\wexo-uninstall-1\\Uninstall.exe";
  // A directory the record does not know, holding one of the two files in the manifest. The
  // missing docs/readme.txt must not count as an error.
  fs::create_directories(x.host("D:\\Copy"));
  std::ofstream(x.host("D:\\Copy\\Tessivo.exe")) << "copy";
  ASSERT_EQ(x.run("/S --wexo-uninstall-from=D:\\Copy"), 0) << x.p.stderrText;
  // Nothing was left after the executable was removed, so the directory itself goes as well.
  EXPECT_FALSE(fs::exists(x.host("D:\\Copy")));
  EXPECT_TRUE(x.p.registry.contains(kKey)) << "the record names another directory";
  EXPECT_FALSE(x.p.shortcuts.empty());
}

TEST(Flow, AppDataRemovalRefusesLinksAndNeedsAnAbsoluteFolder) {
  auto m = manifestWith({"Tessivo.exe"});
  // The nested entry checks that just its last part is removed: cache/tmp goes and cache stays.
  m.RemoveOnUninstall = {"logs", "cache/tmp"};
  tesstest::TempDir tmp;
  // hostRoot is left empty, so the paths below are used as the host's own.
  FakePlatform p;
  fs::create_directories(tmp / "io.tessivo.Test" / "cache" / "tmp" / "x");
  fs::create_directories(tmp / "io.tessivo.Test" / "logs");
  // The target for the link further down. It has a tmp folder of its own, which would be lost if
  // the link were followed.
  fs::create_directories(tmp / "outside" / "tmp");
  EXPECT_TRUE(removeAppData(p, utf8(tmp.path()), m));
  EXPECT_FALSE(fs::exists(tmp / "io.tessivo.Test" / "cache" / "tmp"));
  EXPECT_TRUE(fs::exists(tmp / "io.tessivo.Test" / "cache"));
  EXPECT_TRUE(removeAppData(p, utf8(tmp / "missing"), m)) << "a missing folder is success";
  // A relative folder would be resolved against the current directory, so it is refused before
  // anything is deleted.
  auto rel = removeAppData(p, "relative", m);
  ASSERT_FALSE(rel);
  EXPECT_EQ(rel.error().message(), "missing or relative APPDATA");
#ifndef _WIN32
  fs::remove_all(tmp / "io.tessivo.Test" / "cache");
  // The link replaces a parent of the listed folder, not the folder itself, so each part of the
  // path has to be checked and not just the last.
  fs::create_directory_symlink(tmp / "outside", tmp / "io.tessivo.Test" / "cache");
  auto link = removeAppData(p, utf8(tmp.path()), m);
  ASSERT_FALSE(link);
  EXPECT_EQ(link.error().message(),
            "removing app data \"cache/tmp\": \"cache\" is not a data directory");
  EXPECT_TRUE(fs::exists(tmp / "outside" / "tmp"));
#endif
}

TEST(Flow, SelfRemovalCommand) {
  // The exact lengths catch an accidental change in the script text. The flag selects the longer
  // form.
  EXPECT_EQ(cleanupScript(false).size(), 226u);
  EXPECT_EQ(cleanupScript(true).size(), 359u);
  // The marker and the lock name are both derived from the app ID: the marker's 16 hex digits are
  // the first 16 of the lock name's 32. Installers of one app therefore share a lock name.
  EXPECT_EQ(cleanupMarker("io.tessivo.Tessivo"), "WEXoCleanup-e228f025fc6c2fd4");
  EXPECT_EQ(lockName("io.tessivo.Tessivo"),
            "Local\\WEXoInstaller-e228f025fc6c2fd4f1260cc2109afd9a");
  // /D skips AutoRun commands and /V:OFF keeps an exclamation mark in a path from being expanded.
  // The marker is echoed to nul, so it has no effect beyond appearing in the command line.
  EXPECT_EQ(
      cleanupCommandLine("C:\\Windows\\system32\\cmd.exe", "io.tessivo.Tessivo", false),
      "\"C:\\Windows\\system32\\cmd.exe\" /D /V:OFF /C echo WEXoCleanup-e228f025fc6c2fd4 >nul "
      "& " +
          cleanupScript(false));
  // Paths are handed over in environment variables and not in the command line. ROOT and TEMP are
  // the parent folders of the two files.
  EXPECT_EQ(cleanupEnvironment("C:\\T\\wexo-uninstall-1\\Uninstall.exe", "C:\\P\\T\\Uninstall.exe"),
            (std::vector<std::string>{"WEXO_UNINSTALL_COPY=C:\\T\\wexo-uninstall-1\\Uninstall.exe",
                                      "WEXO_UNINSTALL_ORIGINAL=C:\\P\\T\\Uninstall.exe",
                                      "WEXO_UNINSTALL_ROOT=C:\\P\\T",
                                      "WEXO_UNINSTALL_TEMP=C:\\T\\wexo-uninstall-1"}));
  // Without an installed uninstaller there is no root folder either. Index 2 is
  // WEXO_UNINSTALL_ROOT, so the order of the list matters here.
  EXPECT_EQ(cleanupEnvironment("C:\\T\\w\\U.exe", "")[2], "WEXO_UNINSTALL_ROOT=");
  EXPECT_EQ(temporaryUninstallerArgs("C:\\P\\T", true, 2052),
            (std::vector<std::string>{"--wexo-uninstall-from=C:\\P\\T", "/S", "/LANG=2052"}));
  // A language of 0 means that none was chosen, and no /LANG argument is passed on.
  EXPECT_EQ(temporaryUninstallerArgs("C:\\P\\T", false, 0),
            (std::vector<std::string>{"--wexo-uninstall-from=C:\\P\\T"}));
}

TEST(Flow, WindowsCommandLineQuoting) {
  EXPECT_EQ(windowsCommandLine("C:\\A B\\t.exe", {"plain", "with space", "", "q\"uote", "C:\\dir\\",
                                                  "a\\\\b", "tail\\\\\""}),
            "\"C:\\A B\\t.exe\" plain \"with space\" \"\" \"q\\\"uote\" C:\\dir\\ a\\\\b "
            "\"tail\\\\\\\\\\\"\"");
  // The space forces quotes, so the final backslash now stands before the closing quote and must
  // be doubled. Left single, it would escape that quote and the argument would not end there.
  EXPECT_EQ(windowsCommandLine("p", {"--wexo-uninstall-from=C:\\My Apps\\"}),
            "\"p\" \"--wexo-uninstall-from=C:\\My Apps\\\\\"");
}

TEST(Flow, UpdatingAppIsAwaitedOnceAndForgotten) {
  struct Case {
    const char* value;
    bool awaited;
  };
  // 99999999999 is larger than the 4294967295 that a 32-bit process ID can hold. Like the text,
  // empty and negative values it must be ignored, not cut down to some other process.
  for (const Case c : {Case{"1234", true}, Case{"abc", false}, Case{"", false},
                       Case{"99999999999", false}, Case{"-5", false}}) {
    SCOPED_TRACE(c.value);
    FakePlatform p;
    p.env["WEXO_RESTART_AFTER"] = c.value;
    awaitUpdatingApp(p);
    // The variable is removed whether or not its value was usable.
    EXPECT_FALSE(p.env.contains("WEXO_RESTART_AFTER"));
    EXPECT_EQ(p.called("awaitProcess"), c.awaited);
  }
}

}  // namespace
