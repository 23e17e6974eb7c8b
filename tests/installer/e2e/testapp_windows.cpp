// The stand-in for Tessivo.exe in test payloads: a program with one top-level window
// that ends when the system asks it to end its session, records how it was started,
// and answers the two notification-registration arguments by ending at once.
//   TESSIVO_TESTAPP_LOG=file   append one line per start and per end to file
//   TESSIVO_TESTAPP_IGNORE=1   refuse the request to end (only termination ends it)
//   TESSIVO_TESTAPP_HANG=1     keep running after a notification-registration argument
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

std::wstring env(const wchar_t* name) {
  wchar_t buf[4096];
  DWORD n = ::GetEnvironmentVariableW(name, buf, 4096);
  return n && n < 4096 ? std::wstring(buf, n) : std::wstring();
}

void record(const std::wstring& line) {
  std::wstring path = env(L"TESSIVO_TESTAPP_LOG");
  if (path.empty()) return;
  FILE* f = _wfopen(path.c_str(), L"ab");
  if (!f) return;
  int n = ::WideCharToMultiByte(CP_UTF8, 0, line.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, line.c_str(), -1, s.data(), n, nullptr, nullptr);
  s.back() = '\n';
  std::fwrite(s.data(), 1, s.size(), f);
  std::fclose(f);
}

bool ignoreQuit() { return env(L"TESSIVO_TESTAPP_IGNORE") == L"1"; }

LRESULT CALLBACK windowProc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_QUERYENDSESSION:
      record(L"asked to end");
      return ignoreQuit() ? FALSE : TRUE;
    case WM_ENDSESSION:
      if (wp && !ignoreQuit()) {
        record(L"ended on request");
        ::ExitProcess(0);
      }
      return 0;
    default:
      return ::DefWindowProcW(w, msg, wp, lp);
  }
}

}  // namespace

int WINAPI wWinMain(HINSTANCE inst, HINSTANCE, PWSTR, int) {
  wchar_t cwd[MAX_PATH] = {};
  ::GetCurrentDirectoryW(MAX_PATH, cwd);
  const wchar_t* cmd = ::GetCommandLineW();
  record(std::wstring(L"started cwd=") + cwd + L" cmd=" + cmd);
  std::wstring line(cmd);
  if (line.find(L"--wexo-register-toast=") != std::wstring::npos ||
      line.find(L"--wexo-unregister-toast") != std::wstring::npos) {
    if (env(L"TESSIVO_TESTAPP_HANG") == L"1") ::Sleep(INFINITE);
    return 0;
  }

  WNDCLASSW wc{};
  wc.lpfnWndProc = windowProc;
  wc.hInstance = inst;
  wc.lpszClassName = L"TessivoTestApp";
  ::RegisterClassW(&wc);
  ::CreateWindowExW(0, wc.lpszClassName, L"Tessivo test app", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100,
                    nullptr, nullptr, inst, nullptr);
  MSG m;
  while (::GetMessageW(&m, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&m);
    ::DispatchMessageW(&m);
  }
  return 0;
}
