// Windows: the tray icon's notification balloon, which the system shows as a toast.
#include <QCursor>
#include <QMenu>
#include <QPointer>
#include <QSystemTrayIcon>

#include "desktop/log.hpp"
#include "desktop/notifier.hpp"

namespace tessivo::desktop {
namespace {

// A balloon carries no buttons. So a click on one whose request has actions (Trust,
// Not now) offers them in a menu at the pointer, and the one chosen is passed on; a
// click on one without actions passes "". Only the newest balloon shows (each replaces
// the one before), so a click belongs to the last request, and answers it once.
class trayNotifier final : public SystemNotifier {
 public:
  explicit trayNotifier(QSystemTrayIcon* tray) : m_tray(tray) {
    if (m_tray) {
      connect(m_tray, &QSystemTrayIcon::messageClicked, this, [this] { clicked(); });
    }
  }

  void show(const notificationRequest& n, std::function<void(const QString&)> onAction) override {
    if (!m_tray || !QSystemTrayIcon::supportsMessages()) {
      logOnce("notify", "no tray to show notifications: system notifications are off");
      return;
    }
    m_last = std::move(onAction);
    m_lastId = n.id;
    m_actions = n.actions;
    QString body = n.body;
    if (!m_actions.empty()) {
      QStringList labels;
      for (const auto& a : m_actions) labels << a.label;
      body += "\n" + labels.join(QStringLiteral(" \u00B7 "));
    }
    m_tray->showMessage(n.title, body, QSystemTrayIcon::NoIcon);
  }

  // A balloon cannot be taken back; its click is no longer reported.
  void withdraw(const QString& id) override {
    if (id != m_lastId) return;
    m_last = nullptr;
    m_actions.clear();
  }

 private:
  void clicked() {
    auto fn = std::exchange(m_last, nullptr);
    const auto actions = std::exchange(m_actions, {});
    if (!fn) return;
    if (actions.empty()) {
      fn(QString());
      return;
    }
    auto* menu = new QMenu;
    menu->setObjectName(QStringLiteral("notification-actions"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    for (const auto& a : actions) {
      menu->addAction(a.label, menu, [fn, id = a.id] { fn(id); });
    }
    menu->popup(QCursor::pos());
    menu->activateWindow();
  }

  QPointer<QSystemTrayIcon> m_tray;
  std::function<void(const QString&)> m_last;
  QString m_lastId;
  std::vector<notificationAction> m_actions;
};

}  // namespace

std::unique_ptr<SystemNotifier> makeSystemNotifier(QSystemTrayIcon* tray) {
  return std::make_unique<trayNotifier>(tray);
}

}  // namespace tessivo::desktop
