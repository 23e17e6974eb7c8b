// System notifications: silent, replacing one another by id, with action buttons where
// the desktop's notification service offers them. Linux talks to
// org.freedesktop.Notifications on the session bus (notifier_linux.cpp); Windows shows
// the tray icon's balloon (notifier_windows.cpp). UI thread only.
#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

class QSystemTrayIcon;

namespace tessivo::desktop {

struct notificationAction {
  QString id{};
  QString label{};
};

struct notificationRequest {
  QString id{};  // a later request with the same id replaces the shown one
  QString title{};
  QString body{};
  std::vector<notificationAction> actions{};
};

class SystemNotifier : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  // Shows n. onAction (may be empty) gets the chosen action's id, or "" when the
  // notification itself was clicked. Without a notification service it does nothing
  // and says so once in the log.
  virtual void show(const notificationRequest& n, std::function<void(const QString&)> onAction) = 0;
  // Closes the notification shown under this id, if any; its actions go unreported.
  virtual void withdraw(const QString& id) = 0;
};

// tray is the fallback where the platform shows notifications through it; may be null.
std::unique_ptr<SystemNotifier> makeSystemNotifier(QSystemTrayIcon* tray);

}  // namespace tessivo::desktop
