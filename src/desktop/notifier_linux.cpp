// org.freedesktop.Notifications: capabilities are asked once, each notification is sent
// asynchronously, and ActionInvoked / NotificationClosed map back to our callbacks.
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QHash>
#include <QStringList>
#include <QVariantMap>

#include "desktop/log.hpp"
#include "desktop/notifier.hpp"

namespace tessivo::desktop {
namespace {

constexpr char kService[] = "org.freedesktop.Notifications";
constexpr char kPath[] = "/org/freedesktop/Notifications";
constexpr char kInterface[] = "org.freedesktop.Notifications";

class dbusNotifier final : public SystemNotifier {
  Q_OBJECT

 public:
  dbusNotifier() : m_bus(QDBusConnection::sessionBus()) {
    if (!m_bus.isConnected()) return;
    m_bus.connect(kService, kPath, kInterface, "ActionInvoked", this,
                  SLOT(onActionInvoked(uint, QString)));
    m_bus.connect(kService, kPath, kInterface, "NotificationClosed", this,
                  SLOT(onClosed(uint, uint)));
  }

  void show(const notificationRequest& n, std::function<void(const QString&)> onAction) override {
    if (!m_bus.isConnected()) {
      logOnce("notify", "no session bus: system notifications are off");
      return;
    }
    if (!m_capsAsked) {
      askCapabilities(
          [this, n, onAction = std::move(onAction)]() mutable { show(n, std::move(onAction)); });
      return;
    }
    QStringList actions;
    if (m_actions) {
      actions << "default" << n.title;  // the click on the notification itself
      for (const auto& a : n.actions) actions << a.id << a.label;
    }
    QVariantMap hints{{"suppress-sound", true},
                      {"desktop-entry", QStringLiteral("io.tessivo.Tessivo")},
                      {"urgency", QVariant::fromValue<uchar>(1)}};
    auto msg = QDBusMessage::createMethodCall(kService, kPath, kInterface, "Notify");
    msg << QStringLiteral("Tessivo") << m_serverIds.value(n.id, 0u)
        << QStringLiteral("io.tessivo.Tessivo") << n.title << bodyText(n.body) << actions << hints
        << qint32(-1);
    auto* w = new QDBusPendingCallWatcher(m_bus.asyncCall(msg), this);
    const quint64 seq = ++m_shows;
    m_unanswered[n.id] += 1;
    connect(w, &QDBusPendingCallWatcher::finished, this,
            [this, seq, id = n.id, onAction = std::move(onAction)](QDBusPendingCallWatcher* w) {
              // Withdrawn after it was sent and before the service answered.
              const bool withdrawn = m_withdrawnAt.value(id, 0) >= seq;
              if (--m_unanswered[id] == 0) {
                m_unanswered.remove(id);
                m_withdrawnAt.remove(id);
              }
              w->deleteLater();
              QDBusPendingReply<uint> r = *w;
              if (r.isError()) {
                logOnce("notify", "no notification service (" + r.error().message() +
                                      "): system notifications are off");
                return;
              }
              const uint sid = r.value();
              if (withdrawn) {
                close(sid);
                return;
              }
              m_serverIds.insert(id, sid);
              if (onAction) m_callbacks.insert(sid, onAction);
            });
  }

  void withdraw(const QString& id) override {
    if (m_unanswered.contains(id)) m_withdrawnAt[id] = m_shows;  // closed once answered
    const uint sid = m_serverIds.take(id);
    if (sid != 0) close(sid);
  }

  void close(uint sid) {
    m_callbacks.remove(sid);
    if (!m_bus.isConnected()) return;
    auto msg = QDBusMessage::createMethodCall(kService, kPath, kInterface, "CloseNotification");
    msg << sid;
    m_bus.asyncCall(msg);
  }

  // A service that reads the body as markup gets it escaped: names and texts from peers
  // are shown as written, never as tags, links or images.
  QString bodyText(const QString& body) const { return m_markup ? body.toHtmlEscaped() : body; }

  void askCapabilities(std::function<void()> then) {
    m_pending.push_back(std::move(then));
    if (m_pending.size() > 1) return;
    auto msg = QDBusMessage::createMethodCall(kService, kPath, kInterface, "GetCapabilities");
    auto* w = new QDBusPendingCallWatcher(m_bus.asyncCall(msg), this);
    connect(w, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
      w->deleteLater();
      QDBusPendingReply<QStringList> r = *w;
      m_capsAsked = true;
      m_actions = !r.isError() && r.value().contains("actions");
      m_markup = !r.isError() && r.value().contains("body-markup");
      auto pending = std::move(m_pending);
      m_pending.clear();
      for (auto& fn : pending) fn();
    });
  }

 private slots:
  void onActionInvoked(uint sid, const QString& key) {
    auto it = m_callbacks.find(sid);
    if (it == m_callbacks.end()) return;
    auto fn = it.value();
    fn(key == "default" ? QString() : key);
  }
  void onClosed(uint sid, uint) {
    m_callbacks.remove(sid);
    for (auto it = m_serverIds.begin(); it != m_serverIds.end();) {
      it = it.value() == sid ? m_serverIds.erase(it) : std::next(it);
    }
  }

 private:
  QDBusConnection m_bus;
  bool m_capsAsked = false;
  bool m_actions = false;
  bool m_markup = false;
  std::vector<std::function<void()>> m_pending;
  QHash<QString, uint> m_serverIds;
  quint64 m_shows = 0;                    // numbers the shows
  QHash<QString, int> m_unanswered;       // shows the service has not answered, by id
  QHash<QString, quint64> m_withdrawnAt;  // by id: shows up to this number are withdrawn
  QHash<uint, std::function<void(const QString&)>> m_callbacks;
};

}  // namespace

std::unique_ptr<SystemNotifier> makeSystemNotifier(QSystemTrayIcon*) {
  return std::make_unique<dbusNotifier>();
}

}  // namespace tessivo::desktop

#include "notifier_linux.moc"
