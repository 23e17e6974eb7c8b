// The Run value the uninstaller also knows: HKCU\...\CurrentVersion\Run, named by the
// application identifier, holding the quoted executable and --autostart.
#include <windows.h>

#include <QCoreApplication>
#include <QDir>

#include "desktop/login_item.hpp"
#include "tess/fmt.hpp"

namespace tessivo::desktop {
namespace {

constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr wchar_t kApprovedKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";

struct regKey {
  HKEY h = nullptr;
  ~regKey() {
    if (h) RegCloseKey(h);
  }
};

std::wstring valueName() { return QString(kAppId).toStdWString(); }

}  // namespace

bool loginItemEnabled(const LoginItemOptions&) {
  regKey run;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_QUERY_VALUE, &run.h) != ERROR_SUCCESS ||
      RegQueryValueExW(run.h, valueName().c_str(), nullptr, nullptr, nullptr, nullptr) !=
          ERROR_SUCCESS) {
    return false;
  }
  // The Startup apps page switches an entry off with an odd first byte in this key.
  regKey approved;
  BYTE state[12] = {};
  DWORD size = sizeof(state);
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kApprovedKey, 0, KEY_QUERY_VALUE, &approved.h) ==
          ERROR_SUCCESS &&
      RegQueryValueExW(approved.h, valueName().c_str(), nullptr, nullptr, state, &size) ==
          ERROR_SUCCESS &&
      size > 0 && (state[0] & 1) != 0) {
    return false;
  }
  return true;
}

tess::Status setLoginItem(bool on, const LoginItemOptions& opts) {
  regKey run;
  LSTATUS rc = RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                               &run.h, nullptr);
  if (rc != ERROR_SUCCESS) return tess::fail(tess::errorf("cannot open the Run key: code %d", rc));
  if (!on) {
    rc = RegDeleteValueW(run.h, valueName().c_str());
    if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) {
      return tess::fail(tess::errorf("cannot remove the Run value: code %d", rc));
    }
    return {};
  }
  const QString program = QDir::toNativeSeparators(
      opts.program.isEmpty() ? QCoreApplication::applicationFilePath() : opts.program);
  const std::wstring command = ('"' + program + "\" " + kAutostartArg).toStdWString();
  rc = RegSetValueExW(run.h, valueName().c_str(), 0, REG_SZ,
                      reinterpret_cast<const BYTE*>(command.c_str()),
                      static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
  if (rc != ERROR_SUCCESS) return tess::fail(tess::errorf("cannot set the Run value: code %d", rc));
  // An entry the Startup apps page once switched off stays off, Run value or not, until
  // its StartupApproved state goes: without one, Windows starts the program.
  regKey approved;
  rc = RegOpenKeyExW(HKEY_CURRENT_USER, kApprovedKey, 0, KEY_SET_VALUE, &approved.h);
  if (rc == ERROR_SUCCESS) {
    rc = RegDeleteValueW(approved.h, valueName().c_str());
    if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) {
      return tess::fail(tess::errorf("cannot clear the disabled startup state: code %d", rc));
    }
  } else if (rc != ERROR_FILE_NOT_FOUND) {
    return tess::fail(tess::errorf("cannot open the StartupApproved key: code %d", rc));
  }
  return {};
}

}  // namespace tessivo::desktop
