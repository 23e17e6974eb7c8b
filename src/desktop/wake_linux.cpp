// logind announces sleep with PrepareForSleep(true) and the resume with
// PrepareForSleep(false); only the resume counts.
#include <QDBusConnection>

#include "desktop/log.hpp"
#include "desktop/wake.hpp"

namespace tessivo::desktop {

struct wakeNative : QObject {
  Q_OBJECT
 public:
  explicit wakeNative(SystemWake* owner) : m_owner(owner) {
    auto bus = QDBusConnection::systemBus();
    // A missing bus and a refused connection end in the same message, and count() then stays at 0.
    if (!bus.isConnected() || !bus.connect("org.freedesktop.login1", "/org/freedesktop/login1",
                                           "org.freedesktop.login1.Manager", "PrepareForSleep",
                                           this, SLOT(onPrepareForSleep(bool)))) {
      logOnce("wake", "no system bus: resumes from sleep are not noticed");
    }
  }

 public slots:
  void onPrepareForSleep(bool sleeping) {
    if (!sleeping) m_owner->resumed();
  }

 private:
  // Not owned: the SystemWake holds this object through m_native, so it outlives this pointer.
  SystemWake* m_owner;
};

SystemWake::SystemWake(QObject* parent)
    : QObject(parent), m_native(std::make_unique<wakeNative>(this)) {}
// Defined here, where wakeNative is complete, because unique_ptr must see the whole type to delete
// it.
SystemWake::~SystemWake() = default;

}  // namespace tessivo::desktop

#include "wake_linux.moc"
