#include "desktop/toast_registration.hpp"

namespace tessivo::desktop {

// Notification servers on Linux know a program by its desktop entry; nothing to do.
tess::Status registerToast(const QString&) { return {}; }
tess::Status unregisterToast() { return {}; }

}  // namespace tessivo::desktop
