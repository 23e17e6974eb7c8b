// Launch at login for the current user. Linux: an XDG autostart entry
// ($XDG_CONFIG_HOME/autostart/io.tessivo.Tessivo.desktop) that starts the program with
// --autostart (login_item_linux.cpp). Windows: the string value "io.tessivo.Tessivo"
// under HKCU\Software\Microsoft\Windows\CurrentVersion\Run (login_item_windows.cpp).
#pragma once

#include <QString>

#include "tess/error.hpp"

namespace tessivo::desktop {

inline constexpr char kAppId[] = "io.tessivo.Tessivo";
// The argument the login item passes, so that a start at login opens no window.
inline constexpr char kAutostartArg[] = "--autostart";

struct LoginItemOptions {
  QString program{};  // the executable to start; empty: this program
  QString place{};    // Linux: the autostart folder; empty: the user's standard one
};

// Whether the login item exists and is not switched off.
bool loginItemEnabled(const LoginItemOptions& opts = {});
// Creates or removes the login item. Removing one that is not there succeeds.
tess::Status setLoginItem(bool on, const LoginItemOptions& opts = {});

// program as one word of a desktop entry's Exec key: quoted when it holds a space or a
// reserved character, with the quoting and the key file's own escapes applied.
QString desktopExecWord(const QString& program);

}  // namespace tessivo::desktop
