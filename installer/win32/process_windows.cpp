// Processes: the installed application's processes found by their image's folder,
// asked to end as at log-off and terminated after the limit; child runs with limits;
// the installation lock; the temporary uninstaller and the detached clean-up command.
#include <windows.h>
// After windows.h: the tool-help header needs its types.
#include <tlhelp32.h>

#include <chrono>
#include <map>
#include <thread>
#include <vector>

#include "flow.hpp"
#include "native_windows.hpp"
#include "options.hpp"
#include "platform_windows.hpp"
#include "tess/fmt.hpp"

namespace tessinst {

using std::chrono::milliseconds;
using win::handle;
using win::wide;

namespace {

constexpr DWORD kFindAccess = PROCESS_QUERY_LIMITED_INFORMATION;
constexpr DWORD kCloseAccess = PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE;
constexpr milliseconds kAskToQuit{5000};
constexpr milliseconds kAfterTerminate{5000};

DWORD wholeMillis(milliseconds d) {
  return d.count() <= 0 ? 0 : static_cast<DWORD>(std::min<long long>(d.count(), INFINITE - 1));
}

bool exitedWithin(HANDLE h, milliseconds d) {
  return ::WaitForSingleObject(h, wholeMillis(d)) == WAIT_OBJECT_0;
}

// Whether a is b or lies below it, compared as the system compares names.
std::optional<std::wstring> relativeTo(const std::wstring& path, const std::wstring& dir) {
  if (dir.empty() || path.size() <= dir.size() + 1) return std::nullopt;
  if (::CompareStringOrdinal(path.data(), static_cast<int>(dir.size()), dir.data(),
                             static_cast<int>(dir.size()), TRUE) != CSTR_EQUAL)
    return std::nullopt;
  if (path[dir.size()] != L'\\' && dir.back() != L'\\') return std::nullopt;
  return path.substr(dir.back() == L'\\' ? dir.size() : dir.size() + 1);
}

// Whether the process's executable lies in dir, other than dir's own "Uninstall.exe".
bool imageInDirectory(HANDLE h, const std::string& dir) {
  std::wstring image(32768, L'\0');
  DWORD n = static_cast<DWORD>(image.size());
  if (!::QueryFullProcessImageNameW(h, 0, image.data(), &n)) return false;
  image.resize(n);
  std::wstring cleanImage = wide(winpath::clean(win::narrow(image)));
  auto rel = relativeTo(cleanImage, wide(winpath::clean(dir)));
  if (!rel || rel->empty() || rel->starts_with(L"..")) return false;
  static const wchar_t kUninstaller[] = L"Uninstall.exe";
  return ::CompareStringOrdinal(rel->data(), static_cast<int>(rel->size()), kUninstaller, -1,
                                TRUE) != CSTR_EQUAL;
}

struct enumState {
  const std::map<DWORD, handle>* handles;
  std::map<DWORD, std::vector<HWND>> windows;
};

BOOL CALLBACK collectWindow(HWND w, LPARAM param) {
  auto* st = reinterpret_cast<enumState*>(param);
  DWORD pid = 0;
  ::GetWindowThreadProcessId(w, &pid);
  if (st->handles->contains(pid)) st->windows[pid].push_back(w);
  return TRUE;
}

std::map<DWORD, std::vector<HWND>> processWindows(const std::map<DWORD, handle>& handles) {
  enumState st{&handles, {}};
  ::EnumWindows(collectWindow, reinterpret_cast<LPARAM>(&st));
  return std::move(st.windows);
}

// Sends every window of each process the end-of-session messages, one task per process,
// and waits for the processes to exit, all until the deadline.
void askToQuit(const std::map<DWORD, handle>& handles,
               std::chrono::steady_clock::time_point deadline) {
  auto windows = processWindows(handles);
  std::vector<std::jthread> tasks;
  for (auto& [pid, list] : windows) {
    HANDLE process = handles.at(pid).get();
    tasks.emplace_back([process, list = list, deadline] {
      auto left = [&] {
        return std::chrono::duration_cast<milliseconds>(deadline -
                                                        std::chrono::steady_clock::now());
      };
      for (UINT msg : {UINT{WM_QUERYENDSESSION}, UINT{WM_ENDSESSION}}) {
        for (HWND w : list) {
          if (left().count() <= 0) break;
          DWORD_PTR result = 0;
          ::SendMessageTimeoutW(w, msg, msg == WM_ENDSESSION ? 1 : 0, ENDSESSION_CLOSEAPP,
                                SMTO_ABORTIFHUNG, wholeMillis(left()), &result);
        }
      }
      exitedWithin(process, left());
    });
  }
}  // the tasks join here

struct started {
  handle process;
  DWORD pid = 0;
};

Result<started> startProcess(const std::string& program, const std::string& commandLine,
                             const std::string& dir, DWORD flags, wchar_t* environment = nullptr) {
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  std::wstring cmd = wide(commandLine);
  std::wstring wdir = wide(dir);
  if (!::CreateProcessW(wide(program).c_str(), cmd.data(), nullptr, nullptr, FALSE, flags,
                        environment, dir.empty() ? nullptr : wdir.c_str(), &si, &pi))
    return tess::fail(win::winError("start " + program, ::GetLastError()));
  ::CloseHandle(pi.hThread);
  return started{handle(pi.hProcess), pi.dwProcessId};
}

class mutexLock final : public InstallationLock {
 public:
  explicit mutexLock(HANDLE h) : h_(h) {}
  ~mutexLock() override {
    ::ReleaseMutex(h_);
    ::CloseHandle(h_);
  }

 private:
  HANDLE h_;
};

void removeFolder(const std::wstring& folder) {
  ::DeleteFileW((folder + L"\\Uninstall.exe").c_str());
  ::RemoveDirectoryW(folder.c_str());
}

}  // namespace

bool Win32Platform::runHidden(const std::string& program, const std::vector<std::string>& args,
                              milliseconds limit, bool killAfter) {
  auto p = startProcess(program, windowsCommandLine(program, args), "", CREATE_NO_WINDOW);
  if (!p) return false;
  if (!exitedWithin(p->process.get(), limit) && killAfter) ::TerminateProcess(p->process.get(), 1);
  return true;
}

Status Win32Platform::startApp(const std::string& program, const std::string& dir,
                               bool allowForeground) {
  auto p = startProcess(program, windowsCommandLine(program, {}), dir, 0);
  if (!p) return tess::fail(p.error());
  if (allowForeground) {
    if (p->pid == 0 || !::AllowSetForegroundWindow(p->pid)) ::AllowSetForegroundWindow(ASFW_ANY);
  }
  return {};
}

void Win32Platform::awaitProcess(uint32_t pid, milliseconds limit) {
  handle h(::OpenProcess(SYNCHRONIZE, FALSE, pid));
  if (h) exitedWithin(h.get(), limit);
}

Result<std::vector<uint32_t>> Win32Platform::installedProcesses(const std::string& dir) {
  handle snap(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snap) return tess::fail(win::winError("process list", ::GetLastError()));
  std::vector<uint32_t> out;
  PROCESSENTRY32W e{};
  e.dwSize = sizeof e;
  const DWORD self = ::GetCurrentProcessId();
  for (BOOL ok = ::Process32FirstW(snap.get(), &e); ok; ok = ::Process32NextW(snap.get(), &e)) {
    if (e.th32ProcessID == self) continue;
    handle h(::OpenProcess(kFindAccess, FALSE, e.th32ProcessID));
    if (h && imageInDirectory(h.get(), dir)) out.push_back(e.th32ProcessID);
  }
  return out;
}

Status Win32Platform::closeInstalledProcesses(const std::vector<uint32_t>& pids,
                                              const std::string& dir) {
  std::map<DWORD, handle> handles;
  for (uint32_t pid : pids) {
    handle h(::OpenProcess(kCloseAccess, FALSE, pid));
    if (!h) {
      DWORD err = ::GetLastError();
      if (err == ERROR_INVALID_PARAMETER) continue;  // it has ended meanwhile
      return tess::fail(win::winError(tess::sprintf("open process %d", pid), err));
    }
    if (imageInDirectory(h.get(), dir)) handles.emplace(pid, std::move(h));
  }
  askToQuit(handles, std::chrono::steady_clock::now() + kAskToQuit);
  for (auto& [pid, h] : handles) {
    if (!exitedWithin(h.get(), milliseconds(0)) && !::TerminateProcess(h.get(), 0)) {
      DWORD err = ::GetLastError();
      if (!exitedWithin(h.get(), milliseconds(0)))
        return tess::fail(win::winError(tess::sprintf("terminate process %d", pid), err));
    }
    if (!exitedWithin(h.get(), kAfterTerminate)) return tess::fail("the running app did not exit");
  }
  return {};
}

Result<std::unique_ptr<InstallationLock>> Win32Platform::lockInstallation(const std::string& name) {
  HANDLE h = ::CreateMutexW(nullptr, FALSE, wide(name).c_str());
  if (!h) return tess::fail(win::winError("installation lock", ::GetLastError()));
  DWORD rc = ::WaitForSingleObject(h, 0);
  if (rc != WAIT_OBJECT_0 && rc != WAIT_ABANDONED) {
    ::CloseHandle(h);
    return tess::fail("another installer for this app is running");
  }
  return std::make_unique<mutexLock>(h);
}

Result<int> Win32Platform::runTemporaryUninstaller(const std::string& self,
                                                   const std::string& installDir, bool silent,
                                                   uint16_t language) {
  wchar_t temp[MAX_PATH + 1] = {};
  DWORD n = ::GetTempPathW(MAX_PATH + 1, temp);
  if (n == 0 || n > MAX_PATH)
    return tess::fail(win::winError("temporary folder", ::GetLastError()));
  std::wstring base(temp, n);
  while (!base.empty() && base.back() == L'\\') base.pop_back();
  std::wstring folder;
  for (int attempt = 0;; ++attempt) {
    uint64_t r = 0;
    if (auto s = randomBytes(std::as_writable_bytes(std::span(&r, 1))); !s)
      return tess::fail(s.error());
    folder = base + L"\\wexo-uninstall-" + std::to_wstring(r % 10000000000ULL);
    if (::CreateDirectoryW(folder.c_str(), nullptr)) break;
    DWORD err = ::GetLastError();
    if (err != ERROR_ALREADY_EXISTS || attempt == 20)
      return tess::fail(win::winError("create temporary uninstaller folder", err));
  }
  const std::wstring copy = folder + L"\\Uninstall.exe";
  if (!::CopyFileW(wide(self).c_str(), copy.c_str(), TRUE)) {
    DWORD err = ::GetLastError();
    removeFolder(folder);
    return tess::fail(win::winError("copy the uninstaller", err));
  }
  const std::string copyPath = win::narrow(copy);
  auto p = startProcess(
      copyPath,
      windowsCommandLine(copyPath, temporaryUninstallerArgs(installDir, silent, language)),
      win::narrow(base), CREATE_NO_WINDOW);
  if (!p) {
    removeFolder(folder);
    return tess::fail(p.error());
  }
  DWORD code = 1;
  if (::WaitForSingleObject(p->process.get(), INFINITE) != WAIT_OBJECT_0 ||
      !::GetExitCodeProcess(p->process.get(), &code)) {
    DWORD err = ::GetLastError();
    removeFolder(folder);
    return tess::fail(win::winError("wait for the temporary uninstaller", err));
  }
  // Success leaves the folder to the copy's clean-up command.
  if (code != 0) removeFolder(folder);
  return static_cast<int>(code);
}

// No MOVEFILE_COPY_ALLOWED: a copy would leave the running original where it was.
bool Win32Platform::moveFile(const std::string& from, const std::string& to) {
  return ::MoveFileExW(wide(from).c_str(), wide(to).c_str(), MOVEFILE_WRITE_THROUGH) != 0;
}

void Win32Platform::startCleanup(const std::string& copy, const std::string& installedUninstaller,
                                 const std::string& id) {
  std::wstring sys(32768, L'\0');
  UINT n = ::GetSystemDirectoryW(sys.data(), 32768);
  if (n == 0 || n >= 32768) return;
  sys.resize(n);
  const std::string sysDir = win::narrow(sys);
  const std::string cmd = sysDir + "\\cmd.exe";

  // The current environment with the script's four variables at its end (replacing any
  // inherited ones, so that each name appears once).
  std::vector<std::string> add = cleanupEnvironment(copy, installedUninstaller);
  std::wstring block;
  if (wchar_t* env = ::GetEnvironmentStringsW()) {
    for (const wchar_t* e = env; *e; e += std::wcslen(e) + 1) {
      std::wstring_view entry(e);
      bool replaced = false;
      for (const auto& a : add) {
        std::wstring name = wide(a.substr(0, a.find('=') + 1));
        if (entry.size() >= name.size() &&
            ::CompareStringOrdinal(entry.data(), static_cast<int>(name.size()), name.data(),
                                   static_cast<int>(name.size()), TRUE) == CSTR_EQUAL)
          replaced = true;
      }
      if (!replaced) {
        block += entry;
        block += L'\0';
      }
    }
    ::FreeEnvironmentStringsW(env);
  }
  for (const auto& a : add) {
    block += wide(a);
    block += L'\0';
  }
  block += L'\0';
  (void)startProcess(cmd, cleanupCommandLine(cmd, id, !installedUninstaller.empty()), sysDir,
                     CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT, block.data());
}

}  // namespace tessinst
