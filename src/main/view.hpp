// The surface the window and the panel show until the real views land: the app's name,
// the connected devices and the latest activity, read from the core's signals.
#pragma once

#include <memory>

class QWidget;

namespace tessivo {
class tessApp;
}

namespace tessivo::desktop {

// compact: the tray panel's form. The widget owns the effects that keep it current.
QWidget* renderPlaceholderSurface(const std::shared_ptr<tessApp>& core, bool compact);

}  // namespace tessivo::desktop
