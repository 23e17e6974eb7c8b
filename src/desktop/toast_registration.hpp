// What the installer asks of the program with --wexo-register-toast=PATH and
// --wexo-unregister-toast: register it with the system's notification center under the
// application identifier, or remove that registration. Windows: the AppUserModelId key
// of the current user (toast_registration_windows.cpp); Linux needs none.
#pragma once

#include <QString>

#include "tess/error.hpp"

namespace tessivo::desktop {

inline constexpr char kRegisterToastArg[] = "--wexo-register-toast=";
inline constexpr char kUnregisterToastArg[] = "--wexo-unregister-toast";

// shortcut is the Start menu shortcut the installer made (may be empty).
tess::Status registerToast(const QString& shortcut);
tess::Status unregisterToast();

}  // namespace tessivo::desktop
