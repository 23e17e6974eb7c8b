#include "extract.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "fixtures.hpp"
#include "flow.hpp"
#include "rooted_walk.hpp"
#include "support/temp_dir.hpp"
#include "system.hpp"
#include "text.hpp"

#ifdef _WIN32
#include <windows.h>
#endif

using namespace tessinst;
using namespace insttest;
namespace fs = std::filesystem;

namespace {

// Every file (with its content), directory and link below dir.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
  // A missing folder gives the same empty map as an empty one. Keys use forward slashes on every
  // system, so expected maps can be written once.
  std::map<std::string, std::string> out;
  if (!fs::exists(dir)) return out;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator();
       ++it) {
    std::string rel = fs::relative(it->path(), dir).generic_string();
    // This test must come before is_directory, which follows links and would report a link to a
    // folder as a plain folder. The iterator does not descend into linked folders by default, so
    // their targets stay out of the map.
    if (it->is_symlink()) {
      out[rel] = "<link>";
    } else if (it->is_directory()) {
      out[rel] = "<dir>";
    } else {
      std::ifstream in(it->path(), std::ios::binary);
      out[rel] = std::string(std::istreambuf_iterator<char>(in), {});
    }
  }
  return out;
}

void write(const fs::path& p, std::string_view content) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

// The order matters: the failure table below counts operations in this sequence. The first, second
// and last names also exist in the previous version, while the plugin is new.
const std::vector<File> kNew = {
    {"Tessivo.exe", "new app"},
    {"THIRD_PARTY_NOTICES.txt", "new notices"},
    {"lib/plugins/new.dll", "new plugin"},
    {"Uninstall.exe", "new uninstaller"},
};
// Uninstall.exe is left out on purpose. The payload must carry it although the manifest does not
// list it, as the test with the incomplete archive shows.
const Manifest kManifest =
    manifestWith({"Tessivo.exe", "THIRD_PARTY_NOTICES.txt", "lib/plugins/new.dll"});

// Members are initialised in declaration order, so tmp must precede dir, and src must precede zip,
// which is opened from it. The installation folder does not exist until previous() or Extract
// creates it.
struct Fixture {
  tesstest::TempDir tmp;
  fs::path dir = tmp / "Programs" / "Tessivo";
  std::shared_ptr<MemorySource> src;
  ZipReader zip;

  explicit Fixture(const Bytes& archive = zipOf(kNew))
      : src(std::make_shared<MemorySource>(archive)), zip(*ZipReader::Open(src, 0, src->size())) {}

  // The previous version: two of the new names with old content, one file the new
  // version drops, and an old folder.
  void previous() {
    write(dir / "Tessivo.exe", "old app");
    write(dir / "THIRD_PARTY_NOTICES.txt", "old notices");
    write(dir / "Uninstall.exe", "old uninstaller");
    write(dir / "lib" / "keep.txt", "user file");
  }
  std::string root() const { return utf8(dir); }
};

TEST(Extract, IntoAnEmptyFolderExactlyThePayloadArrives) {
  Fixture f;
  FakePlatform p;
  std::vector<std::pair<uint64_t, uint64_t>> calls;
  auto s = Extract(
      p, f.root(), f.zip, [&](uint64_t d, uint64_t t) { calls.emplace_back(d, t); }, kManifest);
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(snapshot(f.dir), (std::map<std::string, std::string>{
                                 {"Tessivo.exe", "new app"},
                                 {"THIRD_PARTY_NOTICES.txt", "new notices"},
                                 {"lib", "<dir>"},
                                 {"lib/plugins", "<dir>"},
                                 {"lib/plugins/new.dll", "new plugin"},
                                 {"Uninstall.exe", "new uninstaller"},
                             }));
  // Once per entry, non-decreasing, ending at done = total.
  ASSERT_EQ(calls.size(), kNew.size());
  // For kNew the total is 7 + 11 + 10 + 15 = 43 content bytes, so progress is measured in unpacked
  // bytes and not in entries.
  uint64_t total = 0;
  for (const auto& x : kNew) total += x.content.size();
  for (size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i].second, total);
    if (i) {
      EXPECT_GE(calls[i].first, calls[i - 1].first);
    }
  }
  EXPECT_EQ(calls.back().first, total);
}

TEST(Extract, OverAPreviousVersionReplacesEveryFile) {
  Fixture f;
  f.previous();
  FakePlatform p;
  ASSERT_TRUE(Extract(p, f.root(), f.zip, nullptr, kManifest));
  auto snap = snapshot(f.dir);
  EXPECT_EQ(snap["Tessivo.exe"], "new app");
  EXPECT_EQ(snap["Uninstall.exe"], "new uninstaller");
  EXPECT_EQ(snap["lib/keep.txt"], "user file");
  // The seven are the three replaced files, lib, lib/keep.txt, lib/plugins and
  // lib/plugins/new.dll. A leftover temporary file would raise the count.
  EXPECT_EQ(snap.size(), 7u) << "no staged or backup files are left";
}

// Every failure, wherever it strikes, leaves the previous version as it was.
TEST(Extract, AnyFailureRestoresThePreviousVersion) {
  struct Case {
    const char* name;
    const char* op;
    int nth;
  };
  const Case cases[] = {
      {"installation folder cannot be opened", "openRooted", 2},
      {"new folder cannot be checked", "exists", 1},
      {"new folder cannot be created", "makeDirs", 1},
      {"second file cannot be staged", "create", 2},
      {"third file cannot be written", "write", 3},
      {"last file cannot be closed", "close", 4},
      {"first backup", "rename", 1},
      {"first commit", "rename", 2},
      {"second backup", "rename", 3},
      {"second commit", "rename", 4},
      {"new file's commit", "rename", 5},
      {"last backup", "rename", 6},
      {"last commit", "rename", 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.previous();
    auto before = snapshot(f.dir);
    FakePlatform p;
    p.failOp = c.op;
    p.failNth = c.nth;
    auto s = Extract(p, f.root(), f.zip, nullptr, kManifest);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message(), tess::sprintf("injected %s failure", c.op));
    EXPECT_EQ(snapshot(f.dir), before);
  }
}

// A failed first install leaves no empty folder behind: neither the installation folder
// nor the parents it created for it; a parent that was there stays.
TEST(Extract, FailedFirstInstallRemovesTheFoldersItCreated) {
  struct Case {
    const char* name;
    const char* op;
    int nth;
    bool parentExisted;
  };
  for (const Case c :
       {Case{"staging fails", "create", 2, false}, Case{"commit fails", "rename", 3, false},
        Case{"below an existing parent", "write", 1, true}}) {
    SCOPED_TRACE(c.name);
    Fixture f;
    if (c.parentExisted) fs::create_directories(f.dir.parent_path());
    FakePlatform p;
    p.failOp = c.op;
    p.failNth = c.nth;
    ASSERT_FALSE(Extract(p, f.root(), f.zip, nullptr, kManifest));
    EXPECT_FALSE(fs::exists(f.dir));
    EXPECT_EQ(fs::exists(f.dir.parent_path()), c.parentExisted);
  }
}

// An install killed while staging left its staged and backup files beside the targets:
// the next install and the uninstall remove them, and nothing that only looks alike.
TEST(Extract, LeftoversOfAnInterruptedRunAreRemoved) {
  const std::string suffix = "ABCDEFGHIJKLMNOPQRSTUVWX23";
  const std::map<std::string, std::string> alike = {
      {"Tessivo.exe.wexo-notmine", "user"},
      {"Tessivo.exe.wexo-abcdefghijklmnopqrstuvwx89", "user"},
      {"Tessivo.exe.wexo-" + suffix + "7", "user"},
      {"notes.txt.wexo-" + suffix, "not beside a listed file"},
  };
  auto plant = [&](const fs::path& dir) {
    write(dir / ("Tessivo.exe.wexo-" + suffix), "staged");
    write(dir / ("tessivo.EXE.wexo-bak-" + suffix), "backup");
    write(dir / "lib" / "plugins" / ("new.dll.wexo-" + suffix), "staged");
    write(dir / ("Uninstall.exe.wexo-bak-" + suffix), "backup");
    for (const auto& [name, content] : alike) write(dir / name, content);
  };
  Fixture f;
  f.previous();
  plant(f.dir);
  FakePlatform p;
  ASSERT_TRUE(Extract(p, f.root(), f.zip, nullptr, kManifest));
  auto want = alike;
  for (const auto& x : kNew) want[x.name] = x.content;
  want["lib"] = want["lib/plugins"] = "<dir>";
  want["lib/keep.txt"] = "user file";
  EXPECT_EQ(snapshot(f.dir), want);

  plant(f.dir);
  ASSERT_TRUE(RemoveInstalled(p, f.root(), {}, {}, true, kManifest));
  want = alike;
  want["Uninstall.exe"] = "new uninstaller";
  want["lib"] = "<dir>";
  want["lib/keep.txt"] = "user file";
  EXPECT_EQ(snapshot(f.dir), want);
}

TEST(Extract, CorruptedEntryFailsItsChecksumAndNothingIsCommitted) {
  // The entries must be stored uncompressed so that a flipped bit lands in the content itself.
  // Offset 30 + 11 + 2 = 43 is the third byte of "new app", and 0x20 turns its w into W. The size
  // stays the same, so only the checksum can tell.
  Bytes zip = zipOf(kNew, false);
  // Stored data of the first entry starts after its 30-byte header and its name.
  zip[30 + 11 + 2] ^= std::byte{0x20};
  Fixture f(zip);
  f.previous();
  auto before = snapshot(f.dir);
  FakePlatform p;
  auto s = Extract(p, f.root(), f.zip, nullptr, kManifest);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "zip: checksum error in \"Tessivo.exe\"");
  EXPECT_EQ(snapshot(f.dir), before);
  // Backups are renames too, so this also proves that the old files were never moved aside.
  for (const auto& call : p.calls) EXPECT_FALSE(call.starts_with("rename")) << call;
}

TEST(Extract, EntryRulesAreCheckedBeforeAnythingIsWritten) {
  // This archive lacks only Uninstall.exe, which accounts for the count of 1 in the message.
  Fixture f(zipOf(
      {{"Tessivo.exe", "a"}, {"THIRD_PARTY_NOTICES.txt", "b"}, {"lib/plugins/new.dll", "c"}}));
  FakePlatform p;
  auto s = Extract(p, f.root(), f.zip, nullptr, kManifest);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "installer payload is missing 1 files");
  // Not even the installation folder may have been opened: the check needs nothing but the archive
  // and the manifest.
  EXPECT_TRUE(p.calls.empty());
  EXPECT_FALSE(fs::exists(f.dir));
}

#ifdef _WIN32
// A real sharing violation: another handle holds the second file open without
// FILE_SHARE_DELETE, so moving it aside fails at commit time.
TEST(Extract, FileHeldOpenAtCommitRollsBack) {
  Fixture f;
  f.previous();
  auto before = snapshot(f.dir);
  // The notices are the second entry, so Tessivo.exe has already been replaced when this one
  // fails, and the rollback has real work to undo.
  HANDLE h = ::CreateFileW((f.dir / "THIRD_PARTY_NOTICES.txt").wstring().c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  FakePlatform p;
  auto s = Extract(p, f.root(), f.zip, nullptr, kManifest);
  ::CloseHandle(h);
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().message().find("THIRD_PARTY_NOTICES.txt"), std::string::npos)
      << s.error().message();
  EXPECT_NE(s.error().message().find("(error 32)"), std::string::npos)
      << "a sharing violation: " << s.error().message();
  EXPECT_EQ(snapshot(f.dir), before);
}

// Deletes free the name at once and ignore the read-only attribute: a scanner that
// holds the new file open cannot make the rollback's restoring rename fail.
TEST(RootedDir, DeletesDoNotLinger) {
  tesstest::TempDir tmp;
  auto root = OpenRootedDir(utf8(tmp.path()));
  ASSERT_TRUE(root);
  write(tmp / "readonly.txt", "r");
  ASSERT_TRUE(
      ::SetFileAttributesW((tmp / "readonly.txt").wstring().c_str(), FILE_ATTRIBUTE_READONLY));
  // An ordinary Windows delete is refused for a read-only file, so success here depends on how
  // removeFile deletes.
  auto r = (*root)->removeFile("readonly.txt");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_FALSE(fs::exists(tmp / "readonly.txt"));

  // Wine accepts POSIX semantics but keeps the name until the last handle closes.
  if (::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version"))
    GTEST_SKIP() << "Wine keeps a deleted name while the file is open";
  write(tmp / "held.txt", "new");
  write(tmp / "backup.txt", "old");
  HANDLE h = ::CreateFileW((tmp / "held.txt").wstring().c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // The handle shares delete access, so the removal is allowed while it is open. The rename must
  // then find the name free at once. Both results are kept and checked only after the handle is
  // closed, since a failed ASSERT returns immediately.
  auto d = (*root)->removeFile("held.txt");
  auto back = (*root)->rename("backup.txt", "held.txt");
  ::CloseHandle(h);
  ASSERT_TRUE(d) << d.error().message();
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(snapshot(tmp.path())["held.txt"], "old");
}

// A directory link at link leading to target: a symbolic link on Windows; under Wine,
// which reports success without making one, a Unix link made by the Unix ln (Wine
// starts Unix programs), which Wine reports as a link only by name.
bool makeDirectoryLink(const fs::path& link, const fs::path& target) {
  auto isLink = [&] {
    DWORD attrs = ::GetFileAttributesW(link.wstring().c_str());
    return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_REPARSE_POINT);
  };
  ::CreateSymbolicLinkW(
      link.wstring().c_str(), target.wstring().c_str(),
      SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
  if (isLink()) return true;
  using unixNameFn = char*(CDECL*)(const wchar_t*);
  auto unixName = reinterpret_cast<unixNameFn>(reinterpret_cast<void (*)()>(
      ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (!unixName) return false;
  char* t = unixName(target.wstring().c_str());
  char* l = unixName(link.wstring().c_str());
  if (!t || !l) return false;
  std::wstring cmd = L"/bin/ln -s \"" + tessinst::fsPath(t).wstring() + L"\" \"" +
                     tessinst::fsPath(l).wstring() + L"\"";
  ::HeapFree(::GetProcessHeap(), 0, t);
  ::HeapFree(::GetProcessHeap(), 0, l);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!::CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                        &pi))
    return false;
  // Wine hands back no process for a Unix program: wait for its link to appear.
  if (pi.hProcess) ::CloseHandle(pi.hProcess);
  if (pi.hThread) ::CloseHandle(pi.hThread);
  for (int i = 0; i < 100 && !isLink(); ++i) ::Sleep(50);
  return isLink();
}

// A directory link planted in the installation folder is refused on the way: by its
// handle on Windows, by its name under Wine. Skipped where no link can be made.
TEST(Extract, PlantedDirectoryLinkIsRefused) {
  Fixture f;
  f.previous();
  fs::path outside = f.tmp / "outside";
  fs::create_directories(outside);
  fs::path link = f.dir / "lib" / "plugins";
  if (!makeDirectoryLink(link, outside)) GTEST_SKIP() << "no directory links on this system";
  FakePlatform p;
  auto s = Extract(p, f.root(), f.zip, nullptr, kManifest);
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().message().find("link"), std::string::npos) << s.error().message();
  EXPECT_TRUE(fs::is_empty(outside));
}
#else
void plantedSymlinks() {
  {
    SCOPED_TRACE("directory link on the way");
    Fixture f;
    f.previous();
    fs::path outside = f.tmp / "outside";
    fs::create_directories(outside);
    fs::create_directory_symlink(outside, f.dir / "lib" / "plugins");
    auto before = snapshot(f.dir);
    FakePlatform p;
    auto s = Extract(p, f.root(), f.zip, nullptr, kManifest);
    ASSERT_FALSE(s);
    EXPECT_NE(s.error().message().find("link"), std::string::npos) << s.error().message();
    EXPECT_TRUE(fs::is_empty(outside));
    EXPECT_EQ(snapshot(f.dir), before);
  }
  {
    SCOPED_TRACE("link in place of a file");
    Fixture f;
    f.previous();
    fs::path victim = f.tmp / "victim.txt";
    write(victim, "precious");
    fs::remove(f.dir / "Tessivo.exe");
    fs::create_symlink(victim, f.dir / "Tessivo.exe");
    FakePlatform p;
    ASSERT_TRUE(Extract(p, f.root(), f.zip, nullptr, kManifest));
    EXPECT_EQ(snapshot(f.tmp.path())["victim.txt"], "precious");
    EXPECT_FALSE(fs::is_symlink(f.dir / "Tessivo.exe"));
    EXPECT_EQ(snapshot(f.dir)["Tessivo.exe"], "new app");
  }
}

// A link planted inside the installation folder is never followed out of it, with
// openat2 and with the component walk of older kernels.
TEST(Extract, PlantedSymlinksAreNeverFollowed) {
  // A failed ASSERT in plantedSymlinks returns from that function only, so the second round and
  // the reset after the loop still run. Without the reset, later tests would keep using the
  // component walk.
  for (bool openat2 : {true, false}) {
    SCOPED_TRACE(openat2 ? "openat2" : "component walk");
    rootedUseOpenat2(openat2);
    plantedSymlinks();
  }
  rootedUseOpenat2(true);
}
#endif

// The walk's two guards, against a fake file system: a link that only its handle
// reports (as Windows does) and one that only its name reports (a Unix link under
// Wine) are both refused, wherever they stand on the way.
TEST(RootedDir, WalkRefusesALinkReportedEitherWay) {
  struct look {
    bool byHandle = false, byName = false;
  };
  struct fakeOps {
    std::map<std::string, look> nodes;  // path below the root -> how it reports
    static std::string join(const std::string& dir, const std::string& comp) {
      return dir.empty() ? comp : dir + "/" + comp;
    }
    tess::Result<std::string> open(const std::string& dir, const std::string& comp, bool) {
      if (!nodes.contains(join(dir, comp))) return tess::fail(errNotExist);
      return join(dir, comp);
    }
    tess::Result<bool> linkByHandle(const std::string& h) { return nodes[h].byHandle; }
    tess::Result<bool> linkByName(const std::string& dir, const std::string& comp) {
      return nodes[join(dir, comp)].byName;
    }
    tess::Error linkError() const { return tess::Error("a link leads out"); }
  };
  struct Case {
    const char* name;
    const char* at;  // where the link stands, or nowhere
    look how;
  };
  const std::vector<std::string> comps = {"a", "b", "c"};
  for (const Case& c : {Case{"no link", "", {}}, Case{"by handle", "a/b", {true, false}},
                        Case{"by name", "a/b", {false, true}}, Case{"both", "a", {true, true}},
                        Case{"by name at the end", "a/b/c", {false, true}}}) {
    SCOPED_TRACE(c.name);
    fakeOps ops;
    for (const char* p : {"a", "a/b", "a/b/c"}) ops.nodes[p] = {};
    if (*c.at) ops.nodes[c.at] = c.how;
    auto r = walkBeneath(ops, std::string(), comps, comps.size(), false);
    if (!*c.at) {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(*r, "a/b/c");
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), "a link leads out");
    }
  }
}

TEST(RootedDir, RefusesNamesThatLeave) {
  tesstest::TempDir tmp;
  auto root = OpenRootedDir(utf8(tmp.path()));
  ASSERT_TRUE(root) << root.error().message();
  // The list mixes climbing, absolute, drive and backslash forms with empty or dot components.
  // Names such as a//b stay inside the folder but are refused too, on every system.
  for (const char* name :
       {"..", "../x", "a/../../x", "/etc/passwd", "C:\\x", "a\\..\\..\\x", "", "a//b", "."}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE((*root)->createExclusive(name));
    EXPECT_FALSE((*root)->makeDirs(name));
    EXPECT_FALSE((*root)->rename(name, "y"));
    EXPECT_FALSE((*root)->removeFile(name));
  }
  auto missing = OpenRootedDir(utf8(tmp / "missing"));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is(errNotExist));
  auto r = (*root)->rename("none", "other");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(errNotExist)) << r.error().message();
  ASSERT_TRUE((*root)->makeDirs("a/b"));
  EXPECT_TRUE(*(*root)->exists("a/b"));
  // A missing parent folder counts as "does not exist" and not as an error; dereferencing the
  // result relies on that.
  EXPECT_FALSE(*(*root)->exists("a/c/d"));
  // Here the existing name is a folder, which blocks an exclusive create just as a file would.
  EXPECT_FALSE((*root)->createExclusive("a/b")) << "an existing name";
}

TEST(RemoveDroppedFiles, RemovesWhatTheNewVersionNoLongerLists) {
  tesstest::TempDir tmp;
  fs::path dir = tmp / "Tessivo";
  write(dir / "Tessivo.exe", "app");
  write(dir / "Uninstall.exe", "uninstaller");
  write(dir / "docs" / "readme.txt", "dropped");
  write(dir / "data" / "old.db", "dropped");
  write(dir / "data" / "user.txt", "not ours");
  write(dir / "plugins" / "a.dll", "current");
  fs::create_directories(dir / "empty" / "deeper");
  auto m = manifestWith({"Tessivo.exe", "plugins/a.dll"});
  FakePlatform p;
  // Names are compared without regard to case, so TESSIVO.EXE and Plugins/A.dll still count as
  // current. uninstall.exe is kept although the manifest does not list it, and the outside and
  // missing names cause no failure. Folders go only when empty: docs is removed after losing its
  // readme, while data stays because of user.txt. Listing empty/deeper removes its emptied parent
  // as well.
  auto s = RemoveDroppedFiles(p, utf8(dir),
                              {"Tessivo.exe", "TESSIVO.EXE", "uninstall.exe", "docs/readme.txt",
                               "data/old.db", "Plugins/A.dll", "../outside.txt", "missing.txt"},
                              {"docs", "data", "empty/deeper", "plugins"}, m);
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(snapshot(dir), (std::map<std::string, std::string>{
                               {"Tessivo.exe", "app"},
                               {"Uninstall.exe", "uninstaller"},
                               {"data", "<dir>"},
                               {"data/user.txt", "not ours"},
                               {"plugins", "<dir>"},
                               {"plugins/a.dll", "current"},
                           }));
  EXPECT_TRUE(RemoveDroppedFiles(p, utf8(tmp / "gone"), {"a"}, {}, m))
      << "a missing folder is fine";
}

// Both helpers key folders by their upper-case path and skip the file name, so top.txt adds
// nothing. The map also keeps a spelling for each folder: Docs comes first and is not replaced by
// the later docs.
TEST(RemoveDroppedFiles, AncestorHelpers) {
  std::set<std::string> set;
  addAncestorDirs(set, "A/b/C.txt");
  addAncestorDirs(set, "top.txt");
  EXPECT_EQ(set, (std::set<std::string>{"A", "A/B"}));
  std::map<std::string, std::string> map;
  collectAncestorDirs(map, "Docs/Img/x.png");
  collectAncestorDirs(map, "docs/other.txt");
  EXPECT_EQ(map, (std::map<std::string, std::string>{{"DOCS", "Docs"}, {"DOCS/IMG", "Docs/Img"}}));
}

}  // namespace
