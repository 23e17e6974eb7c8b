// The system's words for a Win32 or Winsock error code, with the code: "Access is denied
// (error 5)".
#pragma once

#include <windows.h>

#include <string>

#include "tess/fmt.hpp"
#include "tess/wide_windows.hpp"

namespace tess {

inline std::string systemText(DWORD code) {
  wchar_t* buf = nullptr;
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<LPWSTR>(&buf), 0, nullptr);
  std::wstring w(buf != nullptr ? buf : L"", n);
  if (buf != nullptr) ::LocalFree(buf);
  while (!w.empty() &&
         (w.back() == L'\n' || w.back() == L'\r' || w.back() == L'.' || w.back() == L' '))
    w.pop_back();
  std::string text = narrow(w);
  if (text.empty()) text = "system error";
  return tess::sprintf("%s (error %d)", text, static_cast<unsigned long>(code));
}

}  // namespace tess
