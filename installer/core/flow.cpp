#include "flow.hpp"

#include <charconv>

#include "extract.hpp"
#include "payload.hpp"
#include "registry.hpp"
#include "sha256.hpp"
#include "tess/fmt.hpp"
#include "tess/hex.hpp"
#include "tess/text.hpp"
#include "text.hpp"

namespace tessinst {

using tess::errorf;

namespace {

// Runs fn when it goes out of scope.
template <class F>
class atExit {
 public:
  explicit atExit(F f) : f_(std::move(f)) {}
  ~atExit() { f_(); }
  atExit(const atExit&) = delete;
  atExit& operator=(const atExit&) = delete;

 private:
  F f_;
};

// The installed Uninstall.exe waits for its temporary copy, so it cannot be deleted yet
// and keeps its folder alive. Moved next to the copy, it goes with the copy's folder
// and the installation folder can go at once; where it cannot be moved (another
// volume), the clean-up command deletes it in place.
std::string setAsideUninstaller(Platform& p, const std::string& installDir,
                                const std::string& copy) {
  const std::string installed = joinPath(installDir, "Uninstall.exe");
  const std::string aside = joinPath(parentPath(copy), "Uninstall.installed.exe");
  if (!p.moveFile(installed, aside)) return installed;
  RemoveIfEmpty(p, installDir);
  return aside;
}

Status uninstallBody(Platform& p, const Manifest& m, const options& o, const std::string& self,
                     const Manifest& display, const dialogWords& w) {
  if (!startsWithFold(tess::lastPathElement(parentPath(self)), "wexo-uninstall-"))
    return tess::fail("the uninstaller runs from its temporary copy");
  // By identity: a record written in another spelling of this folder still names it.
  const bool registered =
      sameDirectory(p, readString(p, UninstallKey(m), "InstallLocation"), o.uninstallFrom);
  bool succeeded = false;
  atExit cleanup([&] {
    p.startCleanup(self, succeeded ? setAsideUninstaller(p, o.uninstallFrom, self) : std::string(),
                   m.ID);
  });
  // Without a record naming this folder, only the installer's own list tells its files
  // from the user's: an uninstaller copied next to the user's files removes nothing.
  installedRecord listed;
  if (!registered) {
    auto list = readInstalledList(p, o.uninstallFrom, m);
    if (!list)
      return tess::fail(errorf(
          "nothing was removed: \"%s\" is not where %s is recorded as installed, and it holds "
          "no list of the files an installer placed there",
          o.uninstallFrom, m.Name));
    listed = std::move(*list);
  }
  if (!o.silent) {
    auto yes = p.confirmUninstall(o.uninstallFrom, display, w);
    if (!yes) return tess::fail(yes.error());
    if (!*yes) return {};
  }
  auto work = [&](const Progress&) {
    return uninstallWork(p, o.uninstallFrom, registered, listed, m, o, display, w);
  };
  Status s = o.silent ? work(nullptr) : p.runProgress(work, display, w);
  succeeded = s.has_value();
  return s;
}

Status installBody(Platform& p, const Manifest& m, const options& o, const std::string& self,
                   const Manifest& display, const dialogWords& w) {
  awaitUpdatingApp(p);
  auto payload = OpenPayload(self);
  if (!payload) return tess::fail(payload.error());
  auto dir = installationDirectory(p, o.directory, m);
  if (!dir) return tess::fail(dir.error());
  bool desktop = false;
  if (!o.silent) {
    auto choice = p.confirmInstall(*dir, display, w);
    if (!choice) return tess::fail(choice.error());
    if (!choice->install) return {};
    desktop = choice->desktop;
    dir = installationDirectory(p, choice->dir, m);
    if (!dir) return tess::fail(dir.error());
  }
  // In a folder that is not the recorded installation, a file of the payload's name is
  // the user's: replaced only when the user says so.
  if (!sameDirectory(p, readString(p, UninstallKey(m), "InstallLocation"), *dir)) {
    auto inTheWay = filesInTheWay(p, *dir, m);
    if (!inTheWay) return tess::fail(inTheWay.error());
    if (!inTheWay->empty()) {
      if (o.silent) {
        std::string names;
        for (const auto& f : *inTheWay) {
          if (!names.empty()) names += ", ";
          names += "\"" + f + "\"";
        }
        return tess::fail(
            errorf("cannot install into \"%s\": it already holds %s, which installing would "
                   "replace; nothing was changed",
                   *dir, names));
      }
      if (!p.confirmReplace(*dir, *inTheWay, display, w)) return {};
    }
  }
  auto work = [&](const Progress& progress) {
    return installWork(p, *dir, desktop, payload->zip, progress, m, o, display, w);
  };
  if (auto s = o.silent ? work(nullptr) : p.runProgress(work, display, w); !s) return s;
  return finishInstall(p, *dir, m, o, display, w);
}

Status mainBody(Platform& p, const Manifest& m, const options& o, int& code) {
  const uint16_t language = o.language ? o.language : p.userLanguage();
  const dialogWords w = installerWords(language, m);
  const Manifest display = displayManifest(m, language);
  auto self = p.ownPath();
  if (!self) return tess::fail(self.error());

  if (m.Uninstall && o.uninstallFrom.empty()) {
    // The installed uninstaller: run a temporary copy, which can delete this file.
    if (!o.directory.empty() || o.relaunch)
      return tess::fail("the uninstaller does not take installation options");
    auto ran =
        p.runTemporaryUninstaller(*self, std::string(parentPath(*self)), o.silent, o.language);
    if (!ran) return tess::fail(ran.error());
    code = *ran;
    return {};
  }
  if (!m.Uninstall && !o.uninstallFrom.empty())
    return tess::fail("this is an installer, not an uninstaller");

  auto lock = p.lockInstallation(lockName(m.ID));
  if (!lock) return tess::fail(lock.error());
  return m.Uninstall ? uninstallBody(p, m, o, *self, display, w)
                     : installBody(p, m, o, *self, display, w);
}

void report(Platform& p, const Manifest& m, const options& o, const Error& e) {
  p.writeError(e.message());
  if (!o.silent) p.showFailure(m.Name, e);
}

}  // namespace

int Run(Platform& p, const Manifest& m, const std::vector<std::string>& args,
        std::string_view raw) {
  options o;
  Status s = arguments(args, raw, o);
  if (s) s = Validate(m);
  if (!s) {
    report(p, m, o, s.error());
    return 1;
  }
  int code = 0;
  s = p.withCOM([&] { return mainBody(p, m, o, code); });
  if (!s) {
    if (s.error().is(errInstallationCancelled)) return 0;
    report(p, m, o, s.error());
    return 1;
  }
  return code;
}

Status installWork(Platform& p, const std::string& dir, bool desktop, const ZipReader& payload,
                   const Progress& progress, const Manifest& m, const options& o,
                   const Manifest& display, const dialogWords& w) {
  if (auto s = stopApp(p, dir, o.silent, display, w); !s) return s;
  const std::string key = UninstallKey(m);
  const bool same = sameDirectory(p, readString(p, key, "InstallLocation"), dir);
  installedRecord previous;
  if (same) previous = readInstalledRecord(p, m);
  if (auto s = Extract(p, dir, payload, progress, m); !s) return s;
  if (same) {
    if (auto s = RemoveDroppedFiles(p, dir, previous.files, previous.dirs, m); !s) return s;
  }
  if (auto s = RemoveLegacyUpdater(p, dir, m); !s) return s;
  if (auto s = writeInstalledList(p, dir, m); !s) return s;
  if (auto s = registerDeclarations(p, dir, m); !s) return s;
  if (auto s = shortcuts(p, dir, desktop, false, m); !s) return s;
  std::string pathAdded = readString(p, key, "WexoPathAddedDir");
  if (!pathAdded.empty() && (!m.Command || !sameDirectory(p, pathAdded, dir))) {
    if (auto r = updatePath(p, pathAdded, true); !r) return tess::fail(r.error());
    pathAdded.clear();
  }
  if (m.Command) {
    auto changed = updatePath(p, dir, false);
    if (!changed) return tess::fail(changed.error());
    if (*changed) pathAdded = dir;
  }
  return registerUninstall(p, dir, pathAdded, m);
}

Status uninstallWork(Platform& p, const std::string& dir, bool registered,
                     const installedRecord& listed, const Manifest& m, const options& o,
                     const Manifest& display, const dialogWords& w) {
  if (auto s = stopApp(p, dir, o.silent, display, w); !s) return s;
  if (registered) runBeforeUninstall(p, dir, m);
  if (auto s = removeLoginEntry(p, dir, m); !s) return s;
  if (!registered) return RemoveListed(p, dir, listed, m);

  const std::string key = UninstallKey(m);
  if (auto s = removeAppData(p, p.environment("APPDATA"), m); !s) return s;
  if (auto s = shortcuts(p, dir, false, true, m); !s) return s;
  if (std::string added = readString(p, key, "WexoPathAddedDir"); !added.empty()) {
    if (auto r = updatePath(p, added, true); !r) return tess::fail(r.error());
  }
  if (auto s = removeDeclarations(p, m); !s) return s;
  installedRecord installed = readInstalledRecord(p, m);
  if (auto s = RemoveInstalled(p, dir, installed.files, installed.dirs, true, m); !s) return s;
  return p.deleteTree(key);
}

Status finishInstall(Platform& p, const std::string& dir, const Manifest& m, const options& o,
                     const Manifest& display, const dialogWords& w) {
  const std::string exe = joinPath(dir, m.Exe);
  if (o.silent) return o.relaunch ? p.startApp(exe, dir, false) : Status{};
  return p.showFinished([&] { return p.startApp(exe, dir, true); }, display, w);
}

Result<std::vector<std::string>> filesInTheWay(Platform& p, const std::string& dir,
                                               const Manifest& m) {
  std::vector<std::string> out;
  auto root = p.openRooted(dir);
  if (!root) {
    if (root.error().is(errNotExist)) return out;
    return tess::fail(root.error());
  }
  std::set<std::string> ours;
  if (auto list = readInstalledList(p, dir, m)) {
    ours.insert(foldCase("Uninstall.exe"));
    for (const auto& f : list->files) ours.insert(foldCase(f));
  }
  std::vector<std::string> names = m.Files;
  names.emplace_back("Uninstall.exe");
  for (const auto& f : names) {
    if (ours.contains(foldCase(f))) continue;
    auto there = (*root)->exists(f);
    if (!there && !there.error().is(errNotExist)) return tess::fail(there.error());
    if (there && *there) out.push_back(f);
  }
  return out;
}

std::string lockName(std::string_view id) {
  auto d = sha256(id);
  return "Local\\WEXoInstaller-" + tess::hexLower(std::span(d).first(16));
}

Status stopApp(Platform& p, const std::string& dir, bool silent, const Manifest& display,
               const dialogWords& w) {
  auto pids = p.installedProcesses(dir);
  if (!pids) return tess::fail(pids.error());
  if (pids->empty()) return {};
  if (!silent && !p.confirmRunning(display, w)) return tess::fail(errInstallationCancelled);
  return p.closeInstalledProcesses(*pids, dir);
}

void runBeforeUninstall(Platform& p, const std::string& dir, const Manifest& m) {
  if (m.BeforeUninstall.empty()) return;
  if (!p.runHidden(joinPath(dir, m.Exe), m.BeforeUninstall, kBeforeUninstallLimit, false)) return;
  // Whatever the run left behind in the installation directory is closed too.
  if (auto pids = p.installedProcesses(dir); pids && !pids->empty())
    (void)p.closeInstalledProcesses(*pids, dir);
}

void awaitUpdatingApp(Platform& p) {
  const std::string text = p.environment("WEXO_RESTART_AFTER");
  p.unsetEnvironment("WEXO_RESTART_AFTER");
  uint32_t pid = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), pid, 10);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return;
  p.awaitProcess(pid, kUpdatingAppLimit);
}

Status shortcuts(Platform& p, const std::string& dir, bool desktop, bool remove,
                 const Manifest& m) {
  const std::string exe = joinPath(dir, m.Exe);
  auto programs = p.shellFolder(kCsidlPrograms);
  if (!programs) return tess::fail(programs.error());
  const std::string startLink = joinPath(*programs, m.Name + ".lnk");
  if (auto s = p.shortcut(startLink, exe, remove); !s) return s;
  if (desktop || remove) {
    auto folder = p.shellFolder(kCsidlDesktopDirectory);
    if (!folder) return tess::fail(folder.error());
    if (auto s = p.shortcut(joinPath(*folder, m.Name + ".lnk"), exe, remove); !s) return s;
  }
  // The application registers itself for notifications; it must only end.
  (void)p.runHidden(exe,
                    {remove ? "--wexo-unregister-toast" : "--wexo-register-toast=" + startLink},
                    kNotificationRunLimit, true);
  return {};
}

std::vector<std::string> temporaryUninstallerArgs(const std::string& installDir, bool silent,
                                                  uint16_t language) {
  std::vector<std::string> args{"--wexo-uninstall-from=" + installDir};
  if (silent) args.emplace_back("/S");
  if (language != 0) args.push_back(tess::sprintf("/LANG=%d", language));
  return args;
}

std::string cleanupMarker(std::string_view id) {
  auto d = sha256(id);
  return "WEXoCleanup-" + tess::hexLower(std::span(d).first(8));
}

std::string cleanupScript(bool withOriginal) {
  if (!withOriginal)
    return R"(for /L %n in (1,1,30) do @(del /f /q "%WEXO_UNINSTALL_COPY%" >nul 2>&1 & if not exist "%WEXO_UNINSTALL_COPY%" (rmdir "%WEXO_UNINSTALL_TEMP%" >nul 2>&1 & if not exist "%WEXO_UNINSTALL_TEMP%" exit /b) & ping -n 2 127.0.0.1 >nul))";
  return R"(for /L %n in (1,1,30) do @(del /f /q "%WEXO_UNINSTALL_COPY%" >nul 2>&1 & del /f /q "%WEXO_UNINSTALL_ORIGINAL%" >nul 2>&1 & if not exist "%WEXO_UNINSTALL_COPY%" if not exist "%WEXO_UNINSTALL_ORIGINAL%" (rmdir "%WEXO_UNINSTALL_ROOT%" >nul 2>&1 & rmdir "%WEXO_UNINSTALL_TEMP%" >nul 2>&1 & if not exist "%WEXO_UNINSTALL_TEMP%" exit /b) & ping -n 2 127.0.0.1 >nul))";
}

std::string cleanupCommandLine(std::string_view cmdExe, std::string_view id, bool withOriginal) {
  return tess::sprintf("\"%s\" /D /V:OFF /C echo %s >nul & %s", cmdExe, cleanupMarker(id),
                       cleanupScript(withOriginal));
}

std::vector<std::string> cleanupEnvironment(const std::string& copy,
                                            const std::string& installedUninstaller) {
  return {
      "WEXO_UNINSTALL_COPY=" + copy,
      "WEXO_UNINSTALL_ORIGINAL=" + installedUninstaller,
      "WEXO_UNINSTALL_ROOT=" + (installedUninstaller.empty()
                                    ? std::string()
                                    : std::string(parentPath(installedUninstaller))),
      "WEXO_UNINSTALL_TEMP=" + std::string(parentPath(copy)),
  };
}

std::string windowsCommandLine(const std::string& program, const std::vector<std::string>& args) {
  auto quote = [](std::string& out, std::string_view a) {
    if (!a.empty() && a.find_first_of(" \t\n\v\"") == std::string_view::npos) {
      out += a;
      return;
    }
    out += '"';
    for (size_t i = 0;; ++i) {
      size_t slashes = 0;
      while (i < a.size() && a[i] == '\\') ++i, ++slashes;
      if (i == a.size()) {
        out.append(slashes * 2, '\\');
        break;
      }
      if (a[i] == '"') {
        out.append(slashes * 2 + 1, '\\');
      } else {
        out.append(slashes, '\\');
      }
      out += a[i];
    }
    out += '"';
  };
  // The program name is read up to its closing quote, without escapes.
  std::string out = "\"" + program + "\"";
  for (const auto& a : args) {
    out += ' ';
    quote(out, a);
  }
  return out;
}

std::string_view parentPath(std::string_view p) {
  size_t i = p.find_last_of("\\/");
  if (i == std::string_view::npos) return {};
  if (i == 2 && p.size() > 1 && p[1] == ':') return p.substr(0, 3);  // "C:\"
  return p.substr(0, i);
}

}  // namespace tessinst
