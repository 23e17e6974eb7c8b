// The owner of a Windows kernel handle (tess/handle.hpp). Both of the values Win32 uses
// for "no handle", a null handle and INVALID_HANDLE_VALUE, count as empty.
#pragma once

#include <windows.h>

#include "tess/handle.hpp"

namespace tess {

struct winHandleTraits {
  using type = HANDLE;
  static type empty() noexcept { return nullptr; }
  static bool valid(HANDLE h) noexcept { return h != nullptr && h != INVALID_HANDLE_VALUE; }
  // Nonzero on success; GetLastError() tells why not.
  static BOOL close(HANDLE h) noexcept { return ::CloseHandle(h); }
};

using uniqueWinHandle = uniqueHandle<winHandleTraits>;

}  // namespace tess
