#include <windows.h>

#include <QMimeData>

#include "desktop/clipboard.hpp"

namespace tessivo::desktop::clipnative {

std::optional<std::int64_t> changeCount() {
  return static_cast<std::int64_t>(GetClipboardSequenceNumber());
}

namespace {

bool formatPresent(const wchar_t* name) {
  const UINT f = RegisterClipboardFormatW(name);
  return f != 0 && IsClipboardFormatAvailable(f);
}

// "CanIncludeInClipboardHistory" holds a DWORD; 0 keeps the content out of history.
bool historyRefused() {
  const UINT f = RegisterClipboardFormatW(L"CanIncludeInClipboardHistory");
  if (f == 0 || !IsClipboardFormatAvailable(f) || !OpenClipboard(nullptr)) return false;
  bool refused = false;
  if (HANDLE h = GetClipboardData(f)) {
    if (GlobalSize(h) >= sizeof(DWORD)) {
      if (const auto* v = static_cast<const DWORD*>(GlobalLock(h))) {
        refused = *v == 0;
        GlobalUnlock(h);
      }
    }
  }
  CloseClipboard();
  return refused;
}

}  // namespace

bool sensitive(const QMimeData&) {
  return formatPresent(L"ExcludeClipboardContentFromMonitorProcessing") ||
         formatPresent(L"Clipboard Viewer Ignore") || historyRefused();
}

}  // namespace tessivo::desktop::clipnative

namespace tessivo::desktop::clipnative {

// Windows shows the clipboard to every program: Qt's clipboard sees every copy.
std::unique_ptr<backgroundClipboard> openBackground(backgroundSync& sync) {
  sync = backgroundSync::always;
  return nullptr;
}

}  // namespace tessivo::desktop::clipnative
