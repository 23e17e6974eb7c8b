// A StatusNotifier host for the tray test, on the session bus of DBUS_SESSION_BUS_ADDRESS.
// While it serves the watcher, Qt puts the tray icon there (as on KDE, or GNOME with an
// AppIndicator extension) instead of into an XEmbed tray.
//   sni_host watch               serves the watcher; prints "ready" once it does, then the
//                                service of every item that registers, one per line
//   sni_host menu SERVICE        the item's menu as the host shows it, one entry per line:
//                                "ID<TAB>item<TAB>LABEL", "ID<TAB>hidden<TAB>LABEL" or
//                                "ID<TAB>separator"
//   sni_host click SERVICE ID    clicks that entry
//   sni_host activate SERVICE    activates the item, as a left click on the icon does
//   sni_host icon SERVICE FILE   writes the item's largest icon image to FILE as PNG
// Exit codes: 0 done, 1 the item did not answer, 2 usage.
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDateTime>
#include <QImage>
#include <QObject>
#include <QStringList>
#include <QtEndian>
#include <cstdio>

namespace {

constexpr char kWatcher[] = "org.kde.StatusNotifierWatcher";
constexpr char kItemPath[] = "/StatusNotifierItem";
constexpr char kItem[] = "org.kde.StatusNotifierItem";
constexpr char kMenu[] = "com.canonical.dbusmenu";

class watcher final : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
  Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
  Q_PROPERTY(int ProtocolVersion READ protocolVersion)
  Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)

 public:
  bool hostRegistered() const { return true; }
  int protocolVersion() const { return 0; }
  QStringList items() const { return m_items; }

 public slots:
  void RegisterStatusNotifierItem(const QString& service) {
    m_items << service;
    std::printf("%s\n", qUtf8Printable(service));
    std::fflush(stdout);
    emit StatusNotifierItemRegistered(service);
  }
  void RegisterStatusNotifierHost(const QString&) {}

 signals:
  void StatusNotifierItemRegistered(const QString& service);
  void StatusNotifierHostRegistered();

 private:
  QStringList m_items;
};

QDBusConnection bus() { return QDBusConnection::sessionBus(); }

int fail(const QString& what) {
  std::fprintf(stderr, "sni_host: %s\n", qUtf8Printable(what));
  return 1;
}

// The reply of a call, or an error reply (type ErrorMessage).
QDBusMessage call(const QString& service, const QString& path, const QString& iface,
                  const QString& method, const QVariantList& args = {}) {
  auto m = QDBusMessage::createMethodCall(service, path, iface, method);
  m.setArguments(args);
  return bus().call(m, QDBus::Block, 3000);
}

QString menuPath(const QString& service) {
  const auto r = call(service, kItemPath, "org.freedesktop.DBus.Properties", "Get",
                      {QString(kItem), QString("Menu")});
  if (r.type() != QDBusMessage::ReplyMessage) return {};
  return r.arguments().value(0).value<QDBusVariant>().variant().value<QDBusObjectPath>().path();
}

struct entry {
  int id = 0;
  QVariantMap props;
  QList<entry> children;
};

// A layout node is (ia{sv}av); each child is a variant holding another node.
void readEntry(const QDBusArgument& a, entry& e) {
  a.beginStructure();
  a >> e.id >> e.props;
  a.beginArray();
  while (!a.atEnd()) {
    QDBusVariant v;
    a >> v;
    entry child;
    readEntry(v.variant().value<QDBusArgument>(), child);
    e.children << child;
  }
  a.endArray();
  a.endStructure();
}

int printMenu(const QString& service) {
  const QString path = menuPath(service);
  if (path.isEmpty()) return fail("the item has no menu");
  call(service, path, kMenu, "AboutToShow", {0});  // as a host does before showing it
  const auto r = call(service, path, kMenu, "GetLayout", {0, -1, QStringList()});
  if (r.type() != QDBusMessage::ReplyMessage || r.arguments().size() < 2) {
    return fail("GetLayout: " + r.errorMessage());
  }
  entry root;
  readEntry(r.arguments().at(1).value<QDBusArgument>(), root);
  for (const entry& e : root.children) {
    if (e.props.value("type").toString() == "separator") {
      std::printf("%d\tseparator\n", e.id);
      continue;
    }
    const bool shown = e.props.value("visible", true).toBool();
    std::printf("%d\t%s\t%s\n", e.id, shown ? "item" : "hidden",
                qUtf8Printable(e.props.value("label").toString()));
  }
  return 0;
}

int click(const QString& service, int id) {
  const QString path = menuPath(service);
  if (path.isEmpty()) return fail("the item has no menu");
  const auto r = call(service, path, kMenu, "Event",
                      {id, QString("clicked"), QVariant::fromValue(QDBusVariant(QString())),
                       static_cast<uint>(QDateTime::currentSecsSinceEpoch())});
  return r.type() == QDBusMessage::ReplyMessage ? 0 : fail("Event: " + r.errorMessage());
}

int activate(const QString& service) {
  const auto r = call(service, kItemPath, kItem, "Activate", {0, 0});
  return r.type() == QDBusMessage::ReplyMessage ? 0 : fail("Activate: " + r.errorMessage());
}

// IconPixmap is a(iiay): width, height and ARGB32 pixels in network byte order.
int saveIcon(const QString& service, const QString& file) {
  const auto r = call(service, kItemPath, "org.freedesktop.DBus.Properties", "Get",
                      {QString(kItem), QString("IconPixmap")});
  if (r.type() != QDBusMessage::ReplyMessage) return fail("IconPixmap: " + r.errorMessage());
  const auto a = r.arguments().value(0).value<QDBusVariant>().variant().value<QDBusArgument>();
  QImage best;
  a.beginArray();
  while (!a.atEnd()) {
    int w = 0, h = 0;
    QByteArray px;
    a.beginStructure();
    a >> w >> h >> px;
    a.endStructure();
    if (w <= 0 || h <= 0 || px.size() != qsizetype(w) * h * 4 || w <= best.width()) continue;
    QImage img(w, h, QImage::Format_ARGB32);
    const auto* src = reinterpret_cast<const quint32*>(px.constData());
    for (int y = 0; y < h; ++y) {
      auto* line = reinterpret_cast<quint32*>(img.scanLine(y));
      for (int x = 0; x < w; ++x) line[x] = qFromBigEndian(src[y * w + x]);
    }
    best = img;
  }
  a.endArray();
  if (best.isNull()) return fail("the item shows no icon image");
  return best.save(file, "PNG") ? 0 : fail("cannot write " + file);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments().mid(1);
  const QString cmd = args.value(0);
  if (!bus().isConnected()) return fail("no session bus");
  if (cmd == "watch" && args.size() == 1) {
    watcher w;
    if (!bus().registerObject("/StatusNotifierWatcher", &w, QDBusConnection::ExportAllContents) ||
        !bus().registerService(kWatcher)) {
      return fail("cannot serve " + QString(kWatcher) + ": " + bus().lastError().message());
    }
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
  }
  if (cmd == "menu" && args.size() == 2) return printMenu(args[1]);
  if (cmd == "click" && args.size() == 3) return click(args[1], args[2].toInt());
  if (cmd == "activate" && args.size() == 2) return activate(args[1]);
  if (cmd == "icon" && args.size() == 3) return saveIcon(args[1], args[2]);
  std::fprintf(stderr,
               "usage: sni_host watch | menu SERVICE | click SERVICE ID | "
               "activate SERVICE | icon SERVICE FILE\n");
  return 2;
}

#include "sni_host.moc"
