// An unpackaged program shows toasts under an AppUserModelID registered in
// HKCU\Software\Classes\AppUserModelId\<id> with its display name and icon.
#include <windows.h>

#include <iterator>

#include "desktop/login_item.hpp"
#include "desktop/toast_registration.hpp"
#include "tess/fmt.hpp"

namespace tessivo::desktop {
namespace {

std::wstring keyPath() {
  return L"Software\\Classes\\AppUserModelId\\" + QString(kAppId).toStdWString();
}

LSTATUS setString(HKEY key, const wchar_t* name, const std::wstring& value) {
  return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                        static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}

}  // namespace

tess::Status registerToast(const QString&) {
  HKEY key = nullptr;
  LSTATUS rc = RegCreateKeyExW(HKEY_CURRENT_USER, keyPath().c_str(), 0, nullptr, 0, KEY_SET_VALUE,
                               nullptr, &key, nullptr);
  if (rc != ERROR_SUCCESS)
    return tess::fail(tess::errorf("cannot create the toast key: code %d", rc));
  wchar_t exe[MAX_PATH * 4] = {};
  const DWORD n = GetModuleFileNameW(nullptr, exe, static_cast<DWORD>(std::size(exe)));
  const std::wstring icon(exe, n);
  rc = setString(key, L"DisplayName", L"Tessivo");
  if (rc == ERROR_SUCCESS) rc = setString(key, L"IconUri", icon);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS)
    return tess::fail(tess::errorf("cannot write the toast key: code %d", rc));
  return {};
}

tess::Status unregisterToast() {
  const LSTATUS rc = RegDeleteTreeW(HKEY_CURRENT_USER, keyPath().c_str());
  if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) {
    return tess::fail(tess::errorf("cannot remove the toast key: code %d", rc));
  }
  return {};
}

}  // namespace tessivo::desktop
