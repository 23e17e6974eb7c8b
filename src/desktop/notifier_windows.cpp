// Windows: the tray icon's notification balloon, which the system shows as a toast.
#include <QPointer>
#include <QSystemTrayIcon>

#include "desktop/log.hpp"
#include "desktop/notifier.hpp"

namespace tessivo::desktop {
namespace {

class trayNotifier final : public SystemNotifier {
 public:
  explicit trayNotifier(QSystemTrayIcon* tray) : m_tray(tray) {
    if (m_tray) {
      connect(m_tray, &QSystemTrayIcon::messageClicked, this, [this] {
        if (m_last) m_last(QString());
      });
    }
  }

  void show(const notificationRequest& n, std::function<void(const QString&)> onAction) override {
    if (!m_tray || !QSystemTrayIcon::supportsMessages()) {
      logOnce("notify", "no tray to show notifications: system notifications are off");
      return;
    }
    m_last = std::move(onAction);
    // Balloons carry no buttons; only the click on the notification is reported.
    m_lastId = n.id;
    m_tray->showMessage(n.title, n.body, QSystemTrayIcon::NoIcon);
  }

  // A balloon cannot be taken back; its click is no longer reported.
  void withdraw(const QString& id) override {
    if (id == m_lastId) m_last = nullptr;
  }

 private:
  QPointer<QSystemTrayIcon> m_tray;
  std::function<void(const QString&)> m_last;
  QString m_lastId;
};

}  // namespace

std::unique_ptr<SystemNotifier> makeSystemNotifier(QSystemTrayIcon* tray) {
  return std::make_unique<trayNotifier>(tray);
}

}  // namespace tessivo::desktop
