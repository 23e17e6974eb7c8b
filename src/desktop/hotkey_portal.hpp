// The hot key through the desktop portal's GlobalShortcuts (hotkey_portal_linux.cpp), for
// Wayland sessions; bus is the session bus where the portal is asked.
#pragma once

#include <QDBusConnection>
#include <memory>

#include "desktop/hotkey.hpp"

namespace tessivo::desktop {

std::unique_ptr<nativeHotKey> makePortalHotKey(QDBusConnection bus);

}  // namespace tessivo::desktop
