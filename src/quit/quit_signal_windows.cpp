#include <windows.h>

#include "quit/quit_signal.hpp"

namespace tess {
namespace {

// Signalled once for each request; the handler runs on a thread of the system's.
HANDLE quitEvent() {
  static const HANDLE event = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
  return event;
}

BOOL WINAPI onConsoleEvent(DWORD type) {
  switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
      ::SetEvent(quitEvent());
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

void catchQuitSignals() {
  static const bool installed = [] {
    (void)quitEvent();
    return ::SetConsoleCtrlHandler(onConsoleEvent, TRUE) != 0;
  }();
  (void)installed;
}

bool quitSignalWithin(std::chrono::milliseconds d) {
  return ::WaitForSingleObject(quitEvent(), static_cast<DWORD>(d.count())) == WAIT_OBJECT_0;
}

int quitSignalFd() { return -1; }

}  // namespace tess
