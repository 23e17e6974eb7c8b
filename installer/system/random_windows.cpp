#include <windows.h>
// bcrypt.h needs the types of windows.h.
#include <bcrypt.h>

#include "system.hpp"
#include "tess/fmt.hpp"

namespace tessinst {

namespace {

using genRandomFn = NTSTATUS(WINAPI*)(BCRYPT_ALG_HANDLE, PUCHAR, ULONG, ULONG);

// Resolved at run time from the system folder: a static import would be loaded by
// the loader before the entry point restricts where DLLs come from, so a bcrypt.dll
// planted beside a downloaded setup could load in its place.
genRandomFn genRandom() {
  static const genRandomFn fn = []() -> genRandomFn {
    HMODULE m = ::LoadLibraryExW(L"bcrypt.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!m) return nullptr;
    // Through void (*)(), which converts to any function type without a warning.
    return reinterpret_cast<genRandomFn>(
        reinterpret_cast<void (*)()>(::GetProcAddress(m, "BCryptGenRandom")));
  }();
  return fn;
}

}  // namespace

tess::Status systemRandomBytes(std::span<std::byte> out) {
  genRandomFn fn = genRandom();
  if (!fn) return tess::fail("random source: bcrypt.dll of the system folder cannot be loaded");
  NTSTATUS st = fn(nullptr, reinterpret_cast<PUCHAR>(out.data()), static_cast<ULONG>(out.size()),
                   BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  if (st < 0)
    return tess::fail(tess::errorf("random source: status %#x", static_cast<unsigned long>(st)));
  return {};
}

}  // namespace tessinst
