// The hot key on a Wayland session, where no client may grab keys: the desktop portal's
// GlobalShortcuts asks the compositor for the combination on our behalf, and the user
// may confirm or change it in the desktop's own dialog. Every portal call answers
// later, on a Request object, so binding is asynchronous; a refusal is said in the log.
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QObject>
#include <QRandomGenerator>

#include "desktop/hotkey.hpp"
#include "desktop/hotkey_portal.hpp"
#include "desktop/log.hpp"
#include "tess/fmt.hpp"

namespace tessivo::desktop {

struct portalShortcut {
  QString id;
  QVariantMap info;
};

QDBusArgument& operator<<(QDBusArgument& a, const portalShortcut& s) {
  a.beginStructure();
  a << s.id << s.info;
  a.endStructure();
  return a;
}
const QDBusArgument& operator>>(const QDBusArgument& a, portalShortcut& s) {
  a.beginStructure();
  a >> s.id >> s.info;
  a.endStructure();
  return a;
}

}  // namespace tessivo::desktop

Q_DECLARE_METATYPE(tessivo::desktop::portalShortcut)

namespace tessivo::desktop {
namespace {

constexpr char kService[] = "org.freedesktop.portal.Desktop";
constexpr char kPath[] = "/org/freedesktop/portal/desktop";
constexpr char kInterface[] = "org.freedesktop.portal.GlobalShortcuts";
constexpr char kShortcutId[] = "toggle-panel";

// The portal's trigger syntax: modifiers in capitals, then the key's keysym name.
QString portalTrigger(const hotKeySpec& s) {
  QStringList parts;
  if (s.ctrl) parts << "CTRL";
  if (s.alt) parts << "ALT";
  if (s.shift) parts << "SHIFT";
  if (s.meta) parts << "LOGO";
  const QString key = QString::fromStdString(s.key);
  parts << (key.size() > 1 && key.startsWith('f') ? key.toUpper() : key);
  return parts.join('+');
}

class portalHotKey final : public QObject, public nativeHotKey {
  Q_OBJECT

 public:
  explicit portalHotKey(QDBusConnection bus) : m_bus(std::move(bus)) {
    qDBusRegisterMetaType<portalShortcut>();
    qDBusRegisterMetaType<QList<portalShortcut>>();
  }
  ~portalHotKey() override {
    if (!m_session.isEmpty())
      m_bus.call(QDBusMessage::createMethodCall(kService, m_session,
                                                "org.freedesktop.portal.Session", "Close"),
                 QDBus::NoBlock);
  }

  tess::Status grab(const hotKeySpec& spec, std::function<void()> fire) override {
    if (!m_bus.isConnected()) return tess::fail("there is no session bus for the desktop portal");
    auto get =
        QDBusMessage::createMethodCall(kService, kPath, "org.freedesktop.DBus.Properties", "Get");
    get << QString::fromLatin1(kInterface) << QStringLiteral("version");
    const QDBusMessage version = m_bus.call(get, QDBus::Block, 2000);
    if (version.type() != QDBusMessage::ReplyMessage)
      return tess::fail("the desktop portal offers no global shortcuts (GlobalShortcuts)");
    m_fire = std::move(fire);
    m_trigger = portalTrigger(spec);
    // Matched by path and interface: the session path the portal gave us names the sender.
    // The arguments are read from the message: a typed slot's signature may not resolve
    // before QtDBus has seen an object path, and the connection would silently fail.
    if (!m_bus.connect(QString(), kPath, kInterface, "Activated", this,
                       SLOT(onActivated(QDBusMessage))))
      return tess::fail("cannot listen to the desktop portal's shortcuts");
    call("CreateSession", {}, {{"session_handle_token", token()}},
         [this](const QVariantMap& results) {
           m_session = results.value("session_handle").toString();
           bind();
         });
    return {};
  }

 private:
  QString token() {
    return QStringLiteral("tessivo%1").arg(QRandomGenerator::global()->generate());
  }

  // Calls a portal method whose outcome comes as the Response of a Request object; the
  // request's path is known before the call, so the answer cannot be missed.
  void call(const char* method, QVariantList args, QVariantMap options,
            std::function<void(const QVariantMap&)> then) {
    const QString handleToken = token();
    QString sender = m_bus.baseService().mid(1);
    sender.replace('.', '_');
    const QString request =
        QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, handleToken);
    options.insert("handle_token", handleToken);
    args << options;
    m_pending[request] = {QString::fromLatin1(method), std::move(then)};
    if (!m_bus.connect(kService, request, "org.freedesktop.portal.Request", "Response", this,
                       SLOT(onResponse(uint, QVariantMap, QDBusMessage)))) {
      m_pending.remove(request);
      refused(QStringLiteral("%1: cannot listen for its answer").arg(QString::fromLatin1(method)));
      return;
    }
    auto msg =
        QDBusMessage::createMethodCall(kService, kPath, kInterface, QString::fromLatin1(method));
    msg.setArguments(args);
    auto* w = new QDBusPendingCallWatcher(m_bus.asyncCall(msg), this);
    connect(w, &QDBusPendingCallWatcher::finished, this, [this, w, request] {
      w->deleteLater();
      if (!w->isError()) return;
      const QString what = m_pending.value(request).method;
      m_pending.remove(request);
      refused(QStringLiteral("%1: %2").arg(what, w->error().message()));
    });
  }

  void bind() {
    QList<portalShortcut> shortcuts{
        {QString::fromLatin1(kShortcutId),
         {{"description", QStringLiteral("Show or hide the Tessivo panel")},
          {"preferred_trigger", m_trigger}}}};
    call("BindShortcuts",
         {QVariant::fromValue(QDBusObjectPath(m_session)), QVariant::fromValue(shortcuts),
          QString()},
         {}, [this](const QVariantMap&) { m_bound = true; });
  }

  void refused(const QString& why) {
    logOnce("hotkey", QStringLiteral("hot key %1: the desktop portal refused it (%2); running "
                                     "without the hot key")
                          .arg(m_trigger, why));
  }

 private slots:
  void onResponse(uint response, const QVariantMap& results, const QDBusMessage& msg) {
    auto it = m_pending.find(msg.path());
    if (it == m_pending.end()) return;
    auto p = std::move(it.value());
    m_pending.erase(it);
    m_bus.disconnect(kService, msg.path(), "org.freedesktop.portal.Request", "Response", this,
                     SLOT(onResponse(uint, QVariantMap, QDBusMessage)));
    if (response != 0) {
      refused(QStringLiteral("%1 answered %2").arg(p.method).arg(response));
      return;
    }
    p.then(results);
  }

  void onActivated(const QDBusMessage& msg) {
    const auto args = msg.arguments();
    if (args.size() < 2) return;
    const QString session = qvariant_cast<QDBusObjectPath>(args[0]).path();
    const QString id = args[1].toString();
    // Only a shortcut the desktop granted is ours to act on.
    if (m_bound && session == m_session && id == QLatin1String(kShortcutId) && m_fire) m_fire();
  }

 private:
  struct pending {
    QString method;
    std::function<void(const QVariantMap&)> then;
  };
  QDBusConnection m_bus;
  std::function<void()> m_fire;
  QString m_trigger;
  QString m_session;
  bool m_bound = false;
  QHash<QString, pending> m_pending;
};

}  // namespace

std::unique_ptr<nativeHotKey> makePortalHotKey(QDBusConnection bus) {
  return std::make_unique<portalHotKey>(std::move(bus));
}

}  // namespace tessivo::desktop

#include "hotkey_portal_linux.moc"
