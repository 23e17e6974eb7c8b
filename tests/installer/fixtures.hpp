// Builders for the installer tests: minimal PE images, zips, installers with their
// footer, and a recording platform that fails a chosen call.
#pragma once

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "archive.hpp"
#include "config.hpp"
#include "options.hpp"
#include "payload.hpp"
#include "platform.hpp"
#include "system.hpp"
#include "tess/fmt.hpp"
#include "words.hpp"

namespace insttest {

using Bytes = std::vector<std::byte>;

// The size check keeps memcpy from being called for an empty view, whose data pointer may be null;
// memcpy does not allow a null pointer even for zero bytes.
inline Bytes bytes(std::string_view s) {
  Bytes b(s.size());
  if (!s.empty()) std::memcpy(b.data(), s.data(), s.size());
  return b;
}

// The length is passed explicitly, so zero bytes inside a binary image survive the conversion
// instead of ending the string.
inline std::string text(const Bytes& b) {
  return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

// Overwrites four bytes in place, lowest byte first, as PE headers store numbers: 0x40 becomes 40
// 00 00 00. The buffer must already reach at + 4, because the index is not checked.
inline void put32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + static_cast<size_t>(i)] = static_cast<std::byte>(v >> (8 * i));
}
// The 16-bit form of put32, with the same precondition: 0x8664 is stored as 64 86.
inline void put16(Bytes& b, size_t at, uint16_t v) {
  b[at] = static_cast<std::byte>(v);
  b[at + 1] = static_cast<std::byte>(v >> 8);
}

// A PE image with no sections: DOS header, "PE\0\0", COFF header and an optional
// header (PE32 or PE32+) with 16 data directories, padded to 512 bytes.
inline Bytes minimalPE(bool pe64) {
  // The vector starts zero-filled, so each header field not set below reads as zero, including the
  // section count and all the data directories.
  Bytes b(512);
  b[0] = std::byte{'M'};
  b[1] = std::byte{'Z'};
  // The DOS header keeps the file offset of the PE signature at 0x3C. The signature follows
  // directly after the 64-byte DOS header, at 0x40.
  put32(b, 0x3C, 0x40);
  std::memcpy(&b[0x40], "PE\0\0", 4);
  size_t coff = 0x44;
  put16(b, coff, pe64 ? 0x8664 : 0x14c);
  // The fixed part of the optional header plus 16 directories of 8 bytes: 112 + 128 = 240 for
  // PE32+ and 96 + 128 = 224 for PE32. A reader uses this size to find where the header ends.
  uint16_t optSize = pe64 ? 240 : 224;
  put16(b, coff + 16, optSize);
  // The COFF header takes 20 bytes, so the optional header starts at 0x58. Even the larger one
  // ends at 88 + 240 = 328, well inside the 512 bytes.
  size_t opt = coff + 20;
  put16(b, opt, pe64 ? 0x20b : 0x10b);
  // The directory count is the last four bytes before the directories themselves, hence 112 - 4
  // and 96 - 4.
  put32(b, opt + (pe64 ? 108 : 92), 16);
  return b;
}

// Sets the security directory (index 4) of a minimalPE image.
inline void setSecurity(Bytes& pe, uint32_t offset, uint32_t size) {
  // Reads back the magic number that minimalPE wrote. PE32+ is stored as 0b 02 and PE32 as 0b 01,
  // so the second byte decides where the directories begin. The fixed 0x44 makes this valid for
  // images with minimalPE's layout.
  bool pe64 = pe[0x44 + 20] == std::byte{0x0b} && pe[0x44 + 21] == std::byte{0x02};
  size_t dirs = 0x44 + 20 + (pe64 ? 112 : 96);
  // A directory entry is two 32-bit numbers, position then size, so entry 4 starts 32 bytes in.
  // Unlike the other directories, this one holds a file offset and not an address in the loaded
  // image.
  put32(pe, dirs + 4 * 8, offset);
  put32(pe, dirs + 4 * 8 + 4, size);
}

// One zip entry. Names go into the archive as written, with forward slashes between folders, so a
// test can also supply a name such as "../evil.txt".
struct File {
  std::string name;
  std::string content;
};

// Entries are added in the order of the vector. A writer error aborts the whole test program,
// since a broken fixture would make later results meaningless.
inline Bytes zipOf(const std::vector<File>& files, bool deflate = true, bool zip64 = false) {
  Bytes out;
  tessinst::ZipWriter w(
      [&](std::span<const std::byte> b) -> tess::Status {
        // The writer hands over its output in pieces, and appending them in order builds the
        // archive in memory.
        out.insert(out.end(), b.begin(), b.end());
        return {};
      },
      zip64);
  for (const auto& f : files) {
    auto b = bytes(f.content);
    if (!w.add(f.name, b, deflate)) std::abort();
  }
  // A zip ends with a directory of its entries, so finishing has to come after the last add and
  // before out is returned.
  if (!w.finish()) std::abort();
  return out;
}

// image + zip + footer (+ padding).
inline Bytes installerOf(Bytes image, const Bytes& zip, size_t padding = 0) {
  // Taken before the insert below enlarges the image: this is where the zip begins in the finished
  // file, 512 for a minimalPE image.
  uint64_t offset = image.size();
  image.insert(image.end(), zip.begin(), zip.end());
  auto f = tessinst::makeFooter(offset, zip.size());
  image.insert(image.end(), f.begin(), f.end());
  // Padding comes after the footer, so with a nonzero value the footer is no longer the last thing
  // in the file.
  image.insert(image.end(), padding, std::byte{0});
  return image;
}

// The ID ends up in the uninstall key and the app data folder name that tests spell out, so
// changing it here breaks those. For an install to work, files must include "Tessivo.exe", the
// name given as Exe.
inline tessinst::Manifest manifestWith(std::vector<std::string> files,
                                       std::vector<std::string> dirs = {}) {
  tessinst::Manifest m;
  m.ID = "io.tessivo.Test";
  m.Name = "Tessivo";
  m.Version = "0.3.0";
  m.Exe = "Tessivo.exe";
  m.Files = std::move(files);
  m.Dirs = std::move(dirs);
  return m;
}

// RecordingDir refers to the platform and the platform creates RecordingDir objects. The
// declaration breaks that circle, and the methods that call hit are defined after FakePlatform is
// complete.
class FakePlatform;

// Passes every call to a real rooted directory after recording it with the platform,
// which may fail it instead.
class RecordingDir final : public tessinst::RootedDir {
 public:
  // Takes ownership of the real folder but only refers to the platform, which therefore has to
  // outlive the handle.
  RecordingDir(std::unique_ptr<tessinst::RootedDir> inner, FakePlatform& p)
      : inner_(std::move(inner)), p_(p) {}
  tess::Result<bool> exists(std::string_view n) override;
  tess::Status makeDirs(std::string_view n) override;
  tess::Result<std::unique_ptr<tessinst::RootedFile>> createExclusive(std::string_view n) override;
  tess::Status rename(std::string_view from, std::string_view to) override;
  tess::Status removeFile(std::string_view n) override;
  tess::Status removeDir(std::string_view n) override;
  tess::Status removeAll(std::string_view n) override;
  // This and selfIdentity go straight to the real folder: they leave no log entry and failOp
  // cannot make them fail.
  tess::Result<tessinst::FileIdentity> identity(std::string_view n) override {
    return inner_->identity(n);
  }
  tess::Result<tessinst::FileIdentity> selfIdentity() override { return inner_->selfIdentity(); }
  tess::Result<std::unique_ptr<tessinst::RootedDir>> openDir(std::string_view n) override;
  tess::Result<std::vector<std::string>> list(std::string_view n) override;
  tess::Result<std::string> readFile(std::string_view n, size_t limit) override;

 private:
  std::unique_ptr<tessinst::RootedDir> inner_;
  FakePlatform& p_;
};

// The real file system behind a log of calls, and an in-memory registry, shell,
// process table and dialogs; the nth call of one operation (1-based) fails with
// "injected <op> failure".
class FakePlatform : public tessinst::SystemFiles {
 public:
  // One "<op> <detail>" line per logged call, in call order. Calls that were made to fail are
  // listed too.
  std::vector<std::string> calls;
  // Has to equal the name passed to hit, which can differ from the method's name: createExclusive
  // is logged as "create".
  std::string failOp;
  // Counting starts at 1, so 0 means no failure. Exactly the nth call fails and later ones go
  // through again.
  int failNth = 0;
  std::map<std::string, std::string> env;
  std::string cwd = "C:\\Users\\me\\Downloads";
  // Handed out as it stands. Code that opens its own setup file needs a path that exists on the
  // host, so Machine replaces this value.
  std::string self = "C:\\Users\\me\\Downloads\\TessivoSetup.exe";
  uint16_t uiLanguage = 1033;
  std::string stderrText;

  // Registry: key path -> value name -> value. A key exists when it is in the map.
  std::map<std::string, std::map<std::string, tessinst::RegValue>> registry;

  // shellFolder looks the ID up with at(), which throws for an ID missing here, so a test that
  // needs another folder must add it.
  std::map<int, std::string> folders{{tessinst::kCsidlPrograms, "C:\\Start\\Programs"},
                                     {tessinst::kCsidlDesktopDirectory, "C:\\Desktop"}};
  std::map<std::string, std::string> shortcuts;  // .lnk path -> target
  // Each line also ends with the time limit, as in "(10000ms, kill)", and is kept even when the
  // run is made to fail.
  std::vector<std::string> runs;                 // "program arg arg"
  std::vector<std::string> started;              // startApp programs
  std::vector<uint32_t> running;                 // installed processes
  // Follows the lifetime of FakeLock. A test can set it beforehand to act as another running
  // installer.
  bool lockHeld = false;
  int temporaryExitCode = 0;
  // Entries have the form "copy|installed|id". Nothing is deleted, and the middle part is empty
  // when the caller passes no installed path.
  std::vector<std::string> cleanups;
  // Pairs of paths to report as the same file, in either order, without looking at the disk.
  std::vector<std::pair<std::string, std::string>> sameFiles;

  // Dialog answers and what the dialogs showed.
  std::optional<tessinst::InstallChoice> installAnswer;  // none: install as offered
  bool uninstallAnswer = true;
  bool runningAnswer = true;
  // When true, showFinished calls the open callback, as if the user had chosen to start the app.
  bool finishedOpens = false;
  std::vector<std::string> dialogs;

  // Logs the call first and then decides whether it fails. Callers return on failure before
  // touching the disk or the maps, so an injected failure leaves the state as it was.
  tess::Status hit(std::string_view op, std::string_view detail) {
    calls.push_back(std::string(op) + " " + std::string(detail));
    // The count moves only while op equals failOp. Calls made before a test sets failOp are not
    // counted, so after an install, failNth = 1 means the first matching call of the uninstall.
    if (op == failOp && ++counts_[std::string(op)] == failNth)
      return tess::fail(tess::errorf("injected %s failure", op));
    return {};
  }
  // Matches the start of a log line, so an operation name alone is enough, and a fuller prefix
  // also checks the detail.
  bool called(std::string_view prefix) const {
    for (const auto& c : calls) {
      if (c.starts_with(prefix)) return true;
    }
    return false;
  }

  // Where Windows paths ("C:\\Users\\...") live on the host: hostRoot/C/Users/...
  // When empty, paths are the host's own.
  std::string hostRoot;
  // The folder Windows really uses for such a path, so that a folder named with a
  // trailing dot lands where Windows would put it.
  std::string host(const std::string& path) const {
    // A path without a drive letter, such as the temporary setup file's on a POSIX host, is
    // returned unchanged.
    if (hostRoot.empty() || path.size() < 2 || path[1] != ':') return path;
    const std::string named = windowsNaming(path);
    // The drive letter becomes a folder and the colon is dropped: "C:\dot.\T" is first named
    // "C:\dot\T" and then becomes hostRoot/C/dot/T.
    std::string out = hostRoot + "/" + named.substr(0, 1);
    for (char c : named.substr(2)) out += c == '\\' ? '/' : c;
    return out;
  }

  // What GetFullPathNameW makes of an absolute path: clean, each element's single
  // trailing dot dropped, and the last element's trailing dots and spaces.
  static std::string windowsNaming(const std::string& path) {
    std::string c = tessinst::winpath::clean(path);
    std::string out;
    size_t start = 0;
    // The comparison includes the end of the string, so a path ending in a backslash still yields
    // its empty last element: "C:\" gives "C:" and "", and comes out unchanged.
    while (start <= c.size()) {
      size_t end = c.find('\\', start);
      if (end == std::string::npos) end = c.size();
      std::string e = c.substr(start, end - start);
      bool last = end == c.size();
      if (e != "." && e != "..") {
        // The last element loses its whole run of trailing dots and spaces, so "T. ." becomes "T".
        if (last) {
          while (!e.empty() && (e.back() == '.' || e.back() == ' ')) e.pop_back();
        } else if (e.size() >= 2 && e.back() == '.' && e[e.size() - 2] != '.') {
          // A middle element loses one dot and no spaces: "dot." becomes "dot", while "dot.." and
          // "Apps " stay as they are.
          e.pop_back();
        }
      }
      out += e;
      if (last) break;
      out += '\\';
      start = end + 1;
    }
    return out;
  }
  tess::Result<std::string> fullPathName(const std::string& path) override {
    if (auto s = hit("fullPathName", path); !s) return tess::fail(s.error());
    return windowsNaming(tessinst::winpath::absolute(path, cwd));
  }

  tess::Status makeDirectories(const std::string& dir) override {
    // The log keeps the Windows spelling that the caller used; only the real file system sees the
    // translated path.
    if (auto s = hit("makeDirectories", dir); !s) return s;
    return SystemFiles::makeDirectories(host(dir));
  }
  tess::Result<std::unique_ptr<tessinst::RootedDir>> openRooted(const std::string& dir) override {
    if (auto s = hit("openRooted", dir); !s) return tess::fail(s.error());
    auto d = SystemFiles::openRooted(host(dir));
    if (!d) return d;
    // Wrapping the handle brings the work done through it into the same log and under the same
    // failure switch.
    return std::make_unique<RecordingDir>(std::move(*d), *this);
  }
  bool sameFileIdentity(const std::string& a, const std::string& b) override {
    for (const auto& [x, y] : sameFiles) {
      if ((x == a && y == b) || (x == b && y == a)) return true;
    }
    // Real files are compared only when hostRoot is set. Without it, the sameFiles list alone
    // gives the answer.
    return !hostRoot.empty() && SystemFiles::sameFileIdentity(host(a), host(b));
  }

  std::string environment(const std::string& name) override {
    auto it = env.find(name);
    // An unset variable and one set to nothing both read as an empty string.
    return it == env.end() ? std::string() : it->second;
  }
  void unsetEnvironment(const std::string& name) override { env.erase(name); }
  tess::Result<std::string> currentDirectory() override { return cwd; }
  tess::Result<std::string> ownPath() override { return self; }
  uint16_t userLanguage() override { return uiLanguage; }
  void writeError(const std::string& text) override { stderrText += text + "\n"; }

  // Registry.
  tess::Result<tessinst::RegValue> readValue(const std::string& key,
                                             const std::string& name) override {
    if (auto s = hit("readValue", key + "|" + name); !s) return tess::fail(s.error());
    auto k = registry.find(key);
    // A missing key and a missing value give the same error, so callers cannot tell the two apart
    // here.
    if (k == registry.end()) return tess::fail(notFound());
    auto v = k->second.find(name);
    if (v == k->second.end()) return tess::fail(notFound());
    return v->second;
  }
  tess::Status writeValue(const std::string& key, const std::string& name, uint32_t type,
                          std::span<const std::byte> data) override {
    if (auto s = hit("writeValue", key + "|" + name); !s) return s;
    // Creates the parent keys too. Plain map indexing would add just this key, and keyNames would
    // then miss the levels in between.
    createKey(key);
    registry[key][name] = {type, {data.begin(), data.end()}};
    return {};
  }
  tess::Status deleteValue(const std::string& key, const std::string& name) override {
    if (auto s = hit("deleteValue", key + "|" + name); !s) return s;
    // Deleting from a missing key, or deleting a missing value, succeeds. The key stays even when
    // its last value goes.
    if (auto k = registry.find(key); k != registry.end()) k->second.erase(name);
    return {};
  }
  tess::Status deleteTree(const std::string& key) override {
    if (auto s = hit("deleteTree", key); !s) return s;
    // The added backslash limits the match to real subkeys: deleting "A\B" takes "A\B\C" but
    // leaves "A\BC".
    std::erase_if(registry, [&](const auto& kv) {
      return kv.first == key || kv.first.starts_with(key + "\\");
    });
    return {};
  }
  tess::Result<std::vector<std::string>> keyNames(const std::string& key, bool values) override {
    if (auto s = hit("keyNames", key); !s) return tess::fail(s.error());
    std::vector<std::string> out;
    auto k = registry.find(key);
    // A missing key gives an empty list and not an error.
    if (k == registry.end()) return out;
    if (values) {
      for (const auto& [n, v] : k->second) out.push_back(n);
      return out;
    }
    for (const auto& [path, vals] : registry) {
      if (!path.starts_with(key + "\\")) continue;
      std::string rest = path.substr(key.size() + 1);
      // Keeps direct children only: below "Software", the path "Software\Classes" gives "Classes",
      // and "Software\Classes\tessivo" is skipped.
      if (rest.find('\\') == std::string::npos) out.push_back(rest);
    }
    return out;
  }
  void deleteEmptyKey(const std::string& key) override {
    // Logged without hit, so this call cannot be failed by name. It does call keyNames, which can,
    // and then the key is kept.
    calls.push_back("deleteEmptyKey " + key);
    auto k = registry.find(key);
    if (k == registry.end() || !k->second.empty()) return;
    auto subs = keyNames(key, false);
    if (subs && subs->empty()) registry.erase(k);
  }
  tess::Result<bool> keyExists(const std::string& key) override {
    if (auto s = hit("keyExists", key); !s) return tess::fail(s.error());
    return registry.contains(key);
  }
  std::string expandEnvironment(const std::string& text) override {
    std::string out = text;
    for (const auto& [k, v] : env) {
      std::string ref = "%" + k + "%";
      // A reference whose name is not in env stays in the text as it is.
      for (size_t at; (at = out.find(ref)) != std::string::npos;) out.replace(at, ref.size(), v);
    }
    return out;
  }
  void broadcastEnvironmentChange() override { calls.push_back("broadcastEnvironmentChange"); }
  void notifyAssociationsChanged() override { calls.push_back("notifyAssociationsChanged"); }

  // Writes a key (and its parents, as the registry does).
  void createKey(const std::string& key) {
    // For "A\B\C" this adds "A" and "A\B", and the line after the loop adds the full path.
    // try_emplace leaves the values of existing keys alone.
    for (size_t at = 0; (at = key.find('\\', at + 1)) != std::string::npos;)
      registry.try_emplace(key.substr(0, at));
    registry.try_emplace(key);
  }
  void setString(const std::string& key, const std::string& name, const std::string& v,
                 uint32_t type = tessinst::kRegSz);
  // Returns "<no key>" or "<no value>" for what is absent, so an expectation can tell that from an
  // empty string.
  std::string string(const std::string& key, const std::string& name) const;

  // Shell.
  tess::Status withCOM(const std::function<tess::Status()>& fn) override {
    calls.push_back("withCOM");
    return fn();
  }
  tess::Result<std::string> shellFolder(int csidl) override {
    if (auto s = hit("shellFolder", std::to_string(csidl)); !s) return tess::fail(s.error());
    return folders.at(csidl);
  }
  tess::Status shortcut(const std::string& lnk, const std::string& target, bool remove) override {
    if (auto s = hit("shortcut", (remove ? "remove " : "create ") + lnk); !s) return s;
    if (!remove) {
      // Creating replaces an existing shortcut. Removing, below, needs the target to match, so a
      // shortcut that now points elsewhere stays, and the call still succeeds.
      shortcuts[lnk] = target;
    } else if (auto it = shortcuts.find(lnk); it != shortcuts.end() && it->second == target) {
      shortcuts.erase(it);
    }
    return {};
  }

  // Processes.
  bool runHidden(const std::string& program, const std::vector<std::string>& args,
                 std::chrono::milliseconds limit, bool killAfter) override {
    std::string line = program;
    for (const auto& a : args) line += " " + a;
    line += tess::sprintf(" (%dms%s)", static_cast<long long>(limit.count()),
                          killAfter ? ", kill" : "");
    runs.push_back(line);
    // The result is true unless a failure is injected; no program is started.
    return !hit("runHidden", line) ? false : true;
  }
  tess::Status startApp(const std::string& program, const std::string& dir,
                        bool allowForeground) override {
    if (auto s = hit("startApp", program + (allowForeground ? " foreground" : "")); !s) return s;
    (void)dir;
    started.push_back(program + (allowForeground ? " foreground" : ""));
    return {};
  }
  void awaitProcess(uint32_t pid, std::chrono::milliseconds limit) override {
    calls.push_back(
        tess::sprintf("awaitProcess %d %dms", pid, static_cast<long long>(limit.count())));
  }
  tess::Result<std::vector<uint32_t>> installedProcesses(const std::string& dir) override {
    if (auto s = hit("installedProcesses", dir); !s) return tess::fail(s.error());
    return running;
  }
  tess::Status closeInstalledProcesses(const std::vector<uint32_t>& pids,
                                       const std::string& dir) override {
    if (auto s = hit("closeInstalledProcesses", dir); !s) return s;
    // Only the processes passed in disappear, so any other in the list is still reported as
    // running.
    std::erase_if(running,
                  [&](uint32_t p) { return std::find(pids.begin(), pids.end(), p) != pids.end(); });
    return {};
  }
  // Holding the object is holding the lock. Its destructor logs "unlock", which places the release
  // among the other calls. It refers to the platform, so it must be destroyed first.
  class FakeLock final : public tessinst::InstallationLock {
   public:
    explicit FakeLock(FakePlatform& p) : p_(p) { p_.lockHeld = true; }
    ~FakeLock() override {
      p_.lockHeld = false;
      p_.calls.push_back("unlock");
    }

   private:
    FakePlatform& p_;
  };
  tess::Result<std::unique_ptr<tessinst::InstallationLock>> lockInstallation(
      const std::string& name) override {
    if (auto s = hit("lockInstallation", name); !s) return tess::fail(s.error());
    if (lockHeld) return tess::fail("another installer for this app is running");
    return std::make_unique<FakeLock>(*this);
  }
  tess::Result<int> runTemporaryUninstaller(const std::string& self, const std::string& dir,
                                            bool silent, uint16_t language) override {
    if (auto s = hit("runTemporaryUninstaller",
                     tess::sprintf("%s %s%s %d", self, dir, silent ? " /S" : "", language));
        !s)
      return tess::fail(s.error());
    // No process starts: the test sets the exit code, and the arguments can be checked in the log.
    return temporaryExitCode;
  }
  bool moveFile(const std::string& from, const std::string& to) override {
    if (!hit("moveFile", from + " -> " + to)) return false;
    std::error_code ec;
    // A real rename, so it fails when the target's folder does not exist. Tests use that to choose
    // whether a move works.
    std::filesystem::rename(host(from), host(to), ec);
    return !ec;
  }
  void startCleanup(const std::string& copy, const std::string& installed,
                    const std::string& id) override {
    cleanups.push_back(copy + "|" + installed + "|" + id);
  }

  // Dialogs.
  tess::Result<tessinst::InstallChoice> confirmInstall(const std::string& dir,
                                                       const tessinst::Manifest& display,
                                                       const tessinst::dialogWords& w) override;
  tess::Result<bool> confirmUninstall(const std::string& dir, const tessinst::Manifest& display,
                                      const tessinst::dialogWords& w) override;
  bool confirmRunning(const tessinst::Manifest& display, const tessinst::dialogWords& w) override;
  bool replaceAnswer = true;
  bool confirmReplace(const std::string& dir, const std::vector<std::string>& files,
                      const tessinst::Manifest& display, const tessinst::dialogWords& w) override {
    std::string names;
    for (const auto& f : files) {
      if (!names.empty()) names += ", ";
      names += f;
    }
    // Only the first line of the Replace text is recorded; without a line break, substr takes the
    // whole text.
    dialogs.push_back("confirmReplace " + display.Name + ": " + dir + ": " + names + " (" +
                      w.Replace.substr(0, w.Replace.find('\n')) + ")");
    return replaceAnswer;
  }
  void showFailure(const std::string& title, const tess::Error& err) override {
    dialogs.push_back("failure " + title + ": " + err.message());
  }
  tess::Status showFinished(const std::function<tess::Status()>& open,
                            const tessinst::Manifest& display,
                            const tessinst::dialogWords& w) override;
  tess::Status runProgress(const std::function<tess::Status(const tessinst::Progress&)>& work,
                           const tessinst::Manifest& display,
                           const tessinst::dialogWords& w) override;

  static const tess::Error& notFound();

 private:
  // Holds an entry only for operations that were named in failOp, because hit does not count the
  // others.
  std::map<std::string, int> counts_;
};

inline tess::Result<bool> RecordingDir::exists(std::string_view n) {
  // The pattern of the methods below: ask hit first, and reach the real folder only if it agrees.
  // Names are logged relative to this folder.
  if (auto s = p_.hit("exists", n); !s) return tess::fail(s.error());
  return inner_->exists(n);
}
inline tess::Status RecordingDir::makeDirs(std::string_view n) {
  if (auto s = p_.hit("makeDirs", n); !s) return s;
  return inner_->makeDirs(n);
}
// A staged file whose writes and close are recorded (and may fail) too.
class RecordingFile final : public tessinst::RootedFile {
 public:
  RecordingFile(std::unique_ptr<tessinst::RootedFile> inner, FakePlatform& p, std::string name)
      : inner_(std::move(inner)), p_(p), name_(std::move(name)) {}
  tess::Status write(std::span<const std::byte> data) override {
    if (auto s = p_.hit("write", name_); !s) return s;
    return inner_->write(data);
  }
  tess::Status close() override {
    // The real file is closed before any injected failure is returned, so no open handle is left
    // on the file. The injected error takes precedence over the real result.
    auto real = inner_->close();
    if (auto s = p_.hit("close", name_); !s) return s;
    return real;
  }

 private:
  std::unique_ptr<tessinst::RootedFile> inner_;
  FakePlatform& p_;
  std::string name_;
};

inline tess::Result<std::unique_ptr<tessinst::RootedFile>> RecordingDir::createExclusive(
    std::string_view n) {
  if (auto s = p_.hit("create", n); !s) return tess::fail(s.error());
  auto f = inner_->createExclusive(n);
  if (!f) return f;
  // The name is copied into the file object, because the view passed in may not live as long as
  // the file.
  return std::make_unique<RecordingFile>(std::move(*f), p_, std::string(n));
}
inline tess::Status RecordingDir::rename(std::string_view from, std::string_view to) {
  if (auto s = p_.hit("rename", std::string(from) + " -> " + std::string(to)); !s) return s;
  return inner_->rename(from, to);
}
inline tess::Status RecordingDir::removeFile(std::string_view n) {
  if (auto s = p_.hit("removeFile", n); !s) return s;
  return inner_->removeFile(n);
}
inline tess::Status RecordingDir::removeDir(std::string_view n) {
  if (auto s = p_.hit("removeDir", n); !s) return s;
  return inner_->removeDir(n);
}
inline tess::Status RecordingDir::removeAll(std::string_view n) {
  if (auto s = p_.hit("removeAll", n); !s) return s;
  return inner_->removeAll(n);
}
inline tess::Result<std::unique_ptr<tessinst::RootedDir>> RecordingDir::openDir(
    std::string_view n) {
  if (auto s = p_.hit("openDir", n); !s) return tess::fail(s.error());
  auto d = inner_->openDir(n);
  if (!d) return d;
  // A subfolder's handle records as well, and the names it logs are relative to that subfolder.
  return std::make_unique<RecordingDir>(std::move(*d), p_);
}

inline tess::Result<std::vector<std::string>> RecordingDir::list(std::string_view n) {
  if (auto s = p_.hit("list", n); !s) return tess::fail(s.error());
  return inner_->list(n);
}
inline tess::Result<std::string> RecordingDir::readFile(std::string_view n, size_t limit) {
  if (auto s = p_.hit("readFile", n); !s) return tess::fail(s.error());
  return inner_->readFile(n, limit);
}

}  // namespace insttest

namespace insttest {

inline const tess::Error& FakePlatform::notFound() {
  // Created once and returned by reference. It wraps errRegistryNotFound, so the cause stays
  // attached to the message.
  static const tess::Error e = tess::errorf("registry: %w", tessinst::errRegistryNotFound);
  return e;
}

inline void FakePlatform::setString(const std::string& key, const std::string& name,
                                    const std::string& v, uint32_t type) {
  std::u16string u;
  // Each byte becomes one UTF-16 unit, which is right for ASCII text only. The step through
  // unsigned char prevents sign extension of bytes from 0x80 up.
  for (char c : v) u += static_cast<char16_t>(static_cast<unsigned char>(c));
  std::vector<std::byte> data;
  for (char16_t c : u) {
    data.push_back(static_cast<std::byte>(c & 0xFF));
    data.push_back(static_cast<std::byte>(c >> 8));
  }
  // Registry strings are stored with a 16-bit terminator: "on" becomes 6F 00 6E 00 00 00.
  data.push_back(std::byte{0});
  data.push_back(std::byte{0});
  createKey(key);
  registry[key][name] = {type, data};
}

inline std::string FakePlatform::string(const std::string& key, const std::string& name) const {
  auto k = registry.find(key);
  if (k == registry.end()) return "<no key>";
  auto v = k->second.find(name);
  if (v == k->second.end()) return "<no value>";
  std::string out;
  // Reads pairs of bytes, so an odd last byte is ignored. The value's type is not checked.
  for (size_t i = 0; i + 1 < v->second.data.size(); i += 2) {
    auto c = std::to_integer<unsigned>(v->second.data[i]) |
             std::to_integer<unsigned>(v->second.data[i + 1]) << 8;
    if (c == 0) break;
    // Characters outside ASCII come back as "?", so tests with such text read it through
    // readString instead.
    out += c < 0x80 ? static_cast<char>(c) : '?';
  }
  return out;
}

inline tess::Result<tessinst::InstallChoice> FakePlatform::confirmInstall(
    const std::string& dir, const tessinst::Manifest& display, const tessinst::dialogWords& w) {
  if (auto s = hit("confirmInstall", dir); !s) return tess::fail(s.error());
  dialogs.push_back("confirmInstall " + w.Install + " " + display.Name + ": " + dir);
  // Without a prepared answer, the offered folder is accepted and no desktop shortcut is
  // requested.
  if (installAnswer) return *installAnswer;
  return tessinst::InstallChoice{.dir = dir, .desktop = false, .install = true};
}

inline tess::Result<bool> FakePlatform::confirmUninstall(const std::string& dir,
                                                         const tessinst::Manifest& display,
                                                         const tessinst::dialogWords& w) {
  if (auto s = hit("confirmUninstall", dir); !s) return tess::fail(s.error());
  dialogs.push_back("confirmUninstall " + w.Uninstall + " " + display.Name + ": " + dir);
  return uninstallAnswer;
}

inline bool FakePlatform::confirmRunning(const tessinst::Manifest& display,
                                         const tessinst::dialogWords& w) {
  dialogs.push_back("confirmRunning " + w.Running + " " + display.Name);
  return runningAnswer;
}

inline tess::Status FakePlatform::showFinished(const std::function<tess::Status()>& open,
                                               const tessinst::Manifest& display,
                                               const tessinst::dialogWords& w) {
  dialogs.push_back("finished " + display.Name + ": " + w.Done);
  // The callback may be empty. When it runs, its result becomes the result of the dialog.
  if (finishedOpens && open) return open();
  return {};
}

inline tess::Status FakePlatform::runProgress(
    const std::function<tess::Status(const tessinst::Progress&)>& work,
    const tessinst::Manifest& display, const tessinst::dialogWords& w) {
  dialogs.push_back("progress " + display.Name + ": " + w.Working);
  // The work runs to its end on the calling thread, and each report becomes a line such as
  // "progress 15/15".
  return work([this](uint64_t done, uint64_t total) {
    calls.push_back(tess::sprintf("progress %d/%d", done, total));
  });
}

}  // namespace insttest
