// Windows broadcasts WM_POWERBROADCAST with PBT_APMRESUMEAUTOMATIC to top-level windows
// after every resume; Qt hands it to native event filters.
#include <windows.h>

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>

#include "desktop/wake.hpp"

namespace tessivo::desktop {

struct wakeNative : QAbstractNativeEventFilter {
  explicit wakeNative(SystemWake* owner) : m_owner(owner) {
    QCoreApplication::instance()->installNativeEventFilter(this);
  }
  ~wakeNative() override { QCoreApplication::instance()->removeNativeEventFilter(this); }

  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    if (type != "windows_generic_MSG") return false;
    const MSG* msg = static_cast<const MSG*>(message);
    if (msg->message == WM_POWERBROADCAST && msg->wParam == PBT_APMRESUMEAUTOMATIC) {
      m_owner->resumed();
    }
    return false;
  }

  SystemWake* m_owner;
};

SystemWake::SystemWake(QObject* parent)
    : QObject(parent), m_native(std::make_unique<wakeNative>(this)) {}
SystemWake::~SystemWake() = default;

}  // namespace tessivo::desktop
