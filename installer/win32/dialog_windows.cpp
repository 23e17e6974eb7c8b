// The dialogs: task dialogs of Common Controls 6 (the application manifest selects that
// version), the shell's folder browser and two message boxes. None has an owner window.
#include <windows.h>
// After windows.h: these need its types.
#include <commctrl.h>
#include <shlobj.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "config.hpp"
#include "flow.hpp"
#include "native_windows.hpp"
#include "platform_windows.hpp"
#include "registry.hpp"
#include "words.hpp"

namespace tessinst {

using win::wide;

namespace {

constexpr int kMainAction = 100;
constexpr int kChooseFolder = 101;

// One task dialog: its configuration, the texts and buttons it points to (held in
// place until it returns) and an optional notification handler.
class taskDialog {
 public:
  using handler = std::function<HRESULT(HWND, UINT, WPARAM, LPARAM)>;

  taskDialog(const std::string& title, const std::string& instruction, const std::string& content,
             const words& w) {
    cfg_.cbSize = sizeof cfg_;
    cfg_.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION | layoutFlag(w);
    cfg_.pszWindowTitle = text(title);
    cfg_.pszMainInstruction = text(instruction);
    cfg_.pszContent = text(content);
  }
  TASKDIALOGCONFIG& config() { return cfg_; }
  const wchar_t* text(const std::string& s) { return texts_.emplace_back(wide(s)).c_str(); }
  void button(int id, const std::string& label) { buttons_.push_back({id, text(label)}); }
  void callback(handler h) { handler_ = std::move(h); }

  // Shows the dialog; returns the pressed button and the verification check box.
  Result<std::pair<int, bool>> show() {
    cfg_.hInstance = ::GetModuleHandleW(nullptr);
    if (::FindResourceW(cfg_.hInstance, MAKEINTRESOURCEW(1), RT_GROUP_ICON))
      cfg_.pszMainIcon = MAKEINTRESOURCEW(1);
    if (!buttons_.empty()) {
      cfg_.cButtons = static_cast<UINT>(buttons_.size());
      cfg_.pButtons = buttons_.data();
    }
    if (handler_) {
      cfg_.pfCallback = &taskDialog::notify;
      cfg_.lpCallbackData = reinterpret_cast<LONG_PTR>(this);
    }
    int pressed = 0;
    BOOL checked = FALSE;
    if (auto s = win::hresult(::TaskDialogIndirect(&cfg_, &pressed, nullptr, &checked)); !s)
      return tess::fail(s.error());
    return std::pair{pressed, checked != FALSE};
  }

 private:
  static HRESULT CALLBACK notify(HWND w, UINT n, WPARAM wp, LPARAM lp, LONG_PTR self) {
    return reinterpret_cast<taskDialog*>(self)->handler_(w, n, wp, lp);
  }

  TASKDIALOGCONFIG cfg_{};
  std::deque<std::wstring> texts_;  // a deque: each text keeps its place as more are added
  std::vector<TASKDIALOG_BUTTON> buttons_;
  handler handler_;
};

int CALLBACK browseCallback(HWND w, UINT msg, LPARAM, LPARAM data) {
  if (msg == BFFM_INITIALIZED) ::SendMessageW(w, BFFM_SETSELECTIONW, TRUE, data);
  return 0;
}

// The folder itself or its nearest parent that exists: the browser cannot select a
// folder that is not there yet and would open on the desktop instead.
std::string nearestExistingFolder(std::string p) {
  while (!p.empty()) {
    DWORD attrs = ::GetFileAttributesW(wide(p).c_str());
    if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY)) return p;
    std::string up(parentPath(p));
    if (up.size() >= p.size()) break;
    p = std::move(up);
  }
  return {};
}

// The shell's folder browser opened on current (or where it would be created);
// empty when nothing was chosen.
std::string chooseDirectory(HWND owner, const std::string& current, const std::string& title) {
  wchar_t display[MAX_PATH] = {};
  std::wstring wtitle = wide(title), wcurrent = wide(nearestExistingFolder(current));
  BROWSEINFOW bi{};
  bi.hwndOwner = owner;
  bi.pszDisplayName = display;
  bi.lpszTitle = wtitle.c_str();
  bi.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
  bi.lpfn = browseCallback;
  bi.lParam = reinterpret_cast<LPARAM>(wcurrent.c_str());
  PIDLIST_ABSOLUTE item = ::SHBrowseForFolderW(&bi);
  if (!item) return {};
  wchar_t path[MAX_PATH] = {};
  bool ok = ::SHGetPathFromIDListW(item, path);
  ::CoTaskMemFree(item);
  return ok ? win::narrow(path) : std::string();
}

std::string replaceName(std::string text, const std::string& name) {
  if (size_t at = text.find("%s"); at != std::string::npos) text.replace(at, 2, name);
  return text;
}

}  // namespace

Result<InstallChoice> Win32Platform::confirmInstall(const std::string& dir, const Manifest& display,
                                                    const dialogWords& w) {
  InstallChoice choice{.dir = dir, .desktop = false, .install = false};
  taskDialog d(display.Name, w.Install + " " + display.Name, dir, w);
  d.button(IDCANCEL, w.Cancel);
  d.button(kMainAction, w.Install);
  d.button(kChooseFolder, w.Browse);
  d.config().pszVerificationText = d.text(w.Desktop);
  d.config().nDefaultButton = kMainAction;
  d.callback([&](HWND h, UINT n, WPARAM wp, LPARAM) -> HRESULT {
    if (n != TDN_BUTTON_CLICKED || static_cast<int>(wp) != kChooseFolder) return S_OK;
    if (std::string chosen = chooseDirectory(h, choice.dir, w.Browse); !chosen.empty()) {
      choice.dir = chosen;
      ::SendMessageW(h, TDM_SET_ELEMENT_TEXT, TDE_CONTENT,
                     reinterpret_cast<LPARAM>(d.text(chosen)));
    }
    return S_FALSE;  // stay open
  });
  auto r = d.show();
  if (!r) return tess::fail(r.error());
  choice.install = r->first == kMainAction;
  choice.desktop = r->second;
  return choice;
}

Result<bool> Win32Platform::confirmUninstall(const std::string& dir, const Manifest& display,
                                             const dialogWords& w) {
  taskDialog d(display.Name, w.Uninstall + " " + display.Name, dir, w);
  d.button(IDCANCEL, w.Cancel);
  d.button(kMainAction, w.Uninstall);
  auto r = d.show();
  if (!r) return tess::fail(r.error());
  return r->first == kMainAction;
}

bool Win32Platform::confirmRunning(const Manifest& display, const dialogWords& w) {
  return ::MessageBoxW(nullptr, wide(replaceName(w.Running, display.Name)).c_str(),
                       wide(display.Name).c_str(), MB_OKCANCEL | MB_ICONWARNING) == IDOK;
}

bool Win32Platform::confirmReplace(const std::string& dir, const std::vector<std::string>& files,
                                   const Manifest& display, const dialogWords& w) {
  std::string list;
  for (const auto& f : files) {
    std::string name = f;
    for (char& c : name) {
      if (c == '/') c = '\\';
    }
    if (!list.empty()) list += '\n';
    list += joinPath(dir, name);
  }
  return ::MessageBoxW(nullptr, wide(replaceName(w.Replace, list)).c_str(),
                       wide(display.Name).c_str(),
                       MB_OKCANCEL | MB_ICONWARNING | MB_DEFBUTTON2) == IDOK;
}

void Win32Platform::showFailure(const std::string& title, const Error& err) {
  ::MessageBoxW(nullptr, wide(err.message()).c_str(), wide(title).c_str(), MB_ICONERROR);
}

Status Win32Platform::showFinished(const std::function<Status()>& open, const Manifest& display,
                                   const dialogWords& w) {
  struct finishedDialogHandler {
    std::function<Status()> open;
    bool opened = false;
    Status err;
  } h{open, false, {}};
  taskDialog d(display.Name, display.Name, w.Done, w);
  d.button(IDCLOSE, w.Close);
  d.button(kMainAction, w.Open);
  d.callback([&](HWND, UINT n, WPARAM wp, LPARAM) -> HRESULT {
    if (n == TDN_BUTTON_CLICKED && static_cast<int>(wp) == kMainAction && !h.opened) {
      h.opened = true;
      if (h.open) h.err = h.open();
    }
    return S_OK;
  });
  auto r = d.show();
  if (!r) return tess::fail(r.error());
  if (r->first != kMainAction || h.opened) return h.err;
  return h.open ? h.open() : Status{};
}

Status Win32Platform::runProgress(const std::function<Status(const Progress&)>& work,
                                  const Manifest& display, const dialogWords& w) {
  taskDialog d(display.Name, display.Name, w.Working, w);
  d.config().dwFlags =
      TDF_SHOW_PROGRESS_BAR | TDF_CALLBACK_TIMER | TDF_CAN_BE_MINIMIZED | layoutFlag(w);
  d.button(IDOK, w.Close);

  std::atomic<uint32_t> percent{0};
  std::mutex mu;
  std::optional<Status> result;  // the queue of one
  bool done = false;
  Status workErr;
  std::jthread task;
  d.callback([&](HWND h, UINT n, WPARAM wp, LPARAM) -> HRESULT {
    switch (n) {
      case TDN_CREATED:
        ::SendMessageW(h, TDM_ENABLE_BUTTON, IDOK, FALSE);
        task = std::jthread([&] {
          Status s = withCOM([&] {
            return work([&](uint64_t doneBytes, uint64_t total) {
              if (total != 0) percent.store(static_cast<uint32_t>(doneBytes * 100 / total));
            });
          });
          std::lock_guard lock(mu);
          result = std::move(s);
        });
        return S_OK;
      case TDN_BUTTON_CLICKED:
        return done ? S_OK : S_FALSE;
      case TDN_TIMER: {
        ::SendMessageW(h, TDM_SET_PROGRESS_BAR_POS, percent.load(), 0);
        std::unique_lock lock(mu, std::try_to_lock);
        if (lock.owns_lock() && result && !done) {
          workErr = std::move(*result);
          done = true;
          lock.unlock();
          ::SendMessageW(h, TDM_ENABLE_BUTTON, IDOK, TRUE);
          ::SendMessageW(h, TDM_CLICK_BUTTON, IDOK, 0);
        }
        (void)wp;
        return S_OK;
      }
      default:
        return S_OK;
    }
  });
  auto r = d.show();
  if (task.joinable()) task.join();
  if (!r) return tess::fail(r.error());
  if (!done) {
    // The dialog ended without the work's result (it was closed by the system).
    std::lock_guard lock(mu);
    if (result) workErr = std::move(*result);
  }
  return workErr;
}

}  // namespace tessinst
