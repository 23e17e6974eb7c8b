// The desktop's D-Bus services, each played by a fake on the private buses that
// session_main.cpp starts: notifications, logind's sleep signal, the file manager, the
// desktop portal's global shortcuts.
#include <gtest/gtest.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QVariantMap>

#include "desktop/files.hpp"
#include "desktop/hotkey.hpp"
#include "desktop/hotkey_portal.hpp"
#include "desktop/log.hpp"
#include "desktop/notifier.hpp"
#include "desktop/wake.hpp"
#include "session_env.hpp"

namespace tessivo::desktop {
namespace {

struct shownNotification {
  uint replaces;
  QString title, body;
  QStringList actions;
  QVariantMap hints;
};

class fakeNotifications : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
 public:
  QStringList caps;
  std::vector<shownNotification> shown;
  std::vector<uint> closed;
  uint nextId = 40;

 public slots:
  QStringList GetCapabilities() { return caps; }
  void CloseNotification(uint id) { closed.push_back(id); }
  uint Notify(const QString&, uint replaces, const QString&, const QString& title,
              const QString& body, const QStringList& actions, const QVariantMap& hints, int) {
    shown.push_back({replaces, title, body, actions, hints});
    return replaces ? replaces : ++nextId;
  }
};

// A service of our own on a connection of its own, so that its replies and signals
// travel over the bus like a real one's.
struct fakeService {
  QDBusConnection conn;
  fakeService(QDBusConnection::BusType type, const QString& name, const QString& service,
              const QString& path, QObject* obj)
      : conn(QDBusConnection::connectToBus(type, name)) {
    conn.registerService(service);
    if (obj) conn.registerObject(path, obj, QDBusConnection::ExportAllSlots);
  }
  ~fakeService() { QDBusConnection::disconnectFromBus(conn.name()); }
  void signal(const QString& path, const QString& iface, const QString& name, QVariantList args) {
    auto msg = QDBusMessage::createSignal(path, iface, name);
    msg.setArguments(args);
    conn.send(msg);
  }
};

TEST(SystemNotifier, SilentWithActionsReplacedById) {
  if (!tesstest::haveSessionBus) GTEST_SKIP() << "no dbus-daemon";
  fakeNotifications server;
  server.caps = {"body", "actions"};
  fakeService svc(QDBusConnection::SessionBus, "fake-notify", "org.freedesktop.Notifications",
                  "/org/freedesktop/Notifications", &server);
  auto notifier = makeSystemNotifier(nullptr);

  QStringList picked;
  notifier->show({.id = "clip-1",
                  .title = "From Laptop",
                  .body = "hello",
                  .actions = {{.id = "copy", .label = "Copy"}}},
                 [&](const QString& a) { picked << a; });
  ASSERT_TRUE(tesstest::spinUntil([&] { return server.shown.size() == 1; }));
  const auto& n = server.shown[0];
  EXPECT_EQ(n.replaces, 0u);
  EXPECT_EQ(n.title, "From Laptop");
  EXPECT_EQ(n.body, "hello");
  EXPECT_EQ(n.actions, QStringList({"default", "From Laptop", "copy", "Copy"}));
  EXPECT_TRUE(n.hints.value("suppress-sound").toBool());
  EXPECT_EQ(n.hints.value("desktop-entry").toString(), "io.tessivo.Tessivo");

  tesstest::spinFor(50);  // the reply with the server's id
  svc.signal("/org/freedesktop/Notifications", "org.freedesktop.Notifications", "ActionInvoked",
             {41u, QString("copy")});
  svc.signal("/org/freedesktop/Notifications", "org.freedesktop.Notifications", "ActionInvoked",
             {41u, QString("default")});
  svc.signal("/org/freedesktop/Notifications", "org.freedesktop.Notifications", "ActionInvoked",
             {99u, QString("copy")});  // someone else's notification
  ASSERT_TRUE(tesstest::spinUntil([&] { return picked.size() == 2; }));
  tesstest::spinFor(50);
  EXPECT_EQ(picked, QStringList({"copy", ""}));

  notifier->show({.id = "clip-1", .title = "again"}, nullptr);
  ASSERT_TRUE(tesstest::spinUntil([&] { return server.shown.size() == 2; }));
  EXPECT_EQ(server.shown[1].replaces, 41u);

  // Withdrawn, here before the service answered the show it replaces: closed at the
  // service, its actions no longer reported, and a second withdraw closes nothing more.
  notifier->withdraw("clip-1");
  ASSERT_TRUE(tesstest::spinUntil([&] { return !server.closed.empty(); }));
  tesstest::spinFor(100);
  const auto closes = server.closed.size();
  for (uint id : server.closed) EXPECT_EQ(id, 41u);
  notifier->withdraw("clip-1");
  svc.signal("/org/freedesktop/Notifications", "org.freedesktop.Notifications", "ActionInvoked",
             {41u, QString("copy")});
  tesstest::spinFor(100);
  EXPECT_EQ(picked.size(), 2);
  EXPECT_EQ(server.closed.size(), closes);
}

TEST(SystemNotifier, NoActionsWhereTheServerHasNone) {
  if (!tesstest::haveSessionBus) GTEST_SKIP() << "no dbus-daemon";
  fakeNotifications server;
  server.caps = {"body"};
  fakeService svc(QDBusConnection::SessionBus, "fake-notify-2", "org.freedesktop.Notifications",
                  "/org/freedesktop/Notifications", &server);
  auto notifier = makeSystemNotifier(nullptr);
  notifier->show({.id = "x", .title = "t", .body = "b", .actions = {{.id = "a", .label = "A"}}},
                 nullptr);
  ASSERT_TRUE(tesstest::spinUntil([&] { return server.shown.size() == 1; }));
  EXPECT_TRUE(server.shown[0].actions.isEmpty());
}

// Where the service reads the body as markup, every <, > and & in it is escaped; where it
// does not, the body goes as written.
TEST(SystemNotifier, ABodyIsEscapedForAServiceThatReadsMarkup) {
  if (!tesstest::haveSessionBus) GTEST_SKIP() << "no dbus-daemon";
  const QString body = "Mac<br/><b>Trust</b> & <img src=\"x\">\nSafety code: 1a2b";
  struct Case {
    const char* name;
    QStringList caps;
    QString want;
  };
  const Case cases[] = {
      {"markup",
       {"body", "body-markup"},
       "Mac&lt;br/&gt;&lt;b&gt;Trust&lt;/b&gt; &amp; &lt;img src=&quot;x&quot;&gt;\nSafety code: "
       "1a2b"},
      {"plain", {"body"}, body},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fakeNotifications server;
    server.caps = c.caps;
    fakeService svc(QDBusConnection::SessionBus, QString("fake-notify-m%1").arg(n++),
                    "org.freedesktop.Notifications", "/org/freedesktop/Notifications", &server);
    auto notifier = makeSystemNotifier(nullptr);
    notifier->show({.id = "trust-1", .title = "Tessivo", .body = body}, nullptr);
    ASSERT_TRUE(tesstest::spinUntil([&] { return server.shown.size() == 1; }));
    EXPECT_EQ(server.shown[0].body, c.want);
  }
}

TEST(SystemNotifier, MissingServiceIsQuiet) {
  if (!tesstest::haveSessionBus) GTEST_SKIP() << "no dbus-daemon";
  auto notifier = makeSystemNotifier(nullptr);
  bool called = false;
  notifier->show({.id = "x", .title = "t"}, [&](const QString&) { called = true; });
  tesstest::spinFor(200);
  EXPECT_FALSE(called);
}

TEST(SystemWake, CountsResumesNotSleeps) {
  if (!tesstest::haveSystemBus) GTEST_SKIP() << "no dbus-daemon";
  fakeService logind(QDBusConnection::SystemBus, "fake-logind", "org.freedesktop.login1",
                     "/org/freedesktop/login1", nullptr);
  SystemWake wake;
  QSignalSpy woke(&wake, &SystemWake::woke);
  tesstest::spinFor(50);  // the match rule reaches the bus
  const QString path = "/org/freedesktop/login1", iface = "org.freedesktop.login1.Manager";
  logind.signal(path, iface, "PrepareForSleep", {true});
  logind.signal(path, iface, "PrepareForSleep", {false});
  logind.signal(path, iface, "PrepareForSleep", {true});
  logind.signal(path, iface, "PrepareForSleep", {false});
  ASSERT_TRUE(tesstest::spinUntil([&] { return woke.count() == 2; }));
  EXPECT_EQ(wake.count(), 2);
  EXPECT_EQ(woke.at(1).at(0).toLongLong(), 2);
}

class fakeFileManager : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
 public:
  QStringList shown, folders;
 public slots:
  void ShowItems(const QStringList& uris, const QString&) { shown << uris; }
  void ShowFolders(const QStringList& uris, const QString&) { folders << uris; }
};

class urlCatcher : public QObject {
  Q_OBJECT
 public:
  QList<QUrl> opened;
 public slots:
  void open(const QUrl& u) { opened << u; }
};

// A home of its own for xdg-mime: its answers come from mimeapps.list there alone.
struct mimeHome {
  QTemporaryDir dir;
  QByteArray saved[4];
  static constexpr const char* vars[4] = {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_DATA_DIRS",
                                          "XDG_CURRENT_DESKTOP"};
  mimeHome() {
    for (int i = 0; i < 4; ++i) saved[i] = qgetenv(vars[i]);
    qputenv("XDG_CONFIG_HOME", dir.filePath("config").toUtf8());
    qputenv("XDG_DATA_HOME", dir.filePath("data").toUtf8());
    qputenv("XDG_DATA_DIRS", "/usr/share");  // the MIME database
    qunsetenv("XDG_CURRENT_DESKTOP");
    QDir().mkpath(dir.filePath("config"));
    QDir().mkpath(dir.filePath("data/applications"));
  }
  ~mimeHome() {
    for (int i = 0; i < 4; ++i) {
      if (saved[i].isNull()) {
        qunsetenv(vars[i]);
      } else {
        qputenv(vars[i], saved[i]);
      }
    }
  }
  // Makes entry (installed, with a program that exists) the default for folders and text.
  void defaults(const QString& entry) {
    if (!entry.isEmpty()) {
      QFile app(dir.filePath("data/applications/" + entry));
      app.open(QIODevice::WriteOnly);
      app.write("[Desktop Entry]\nType=Application\nName=x\nExec=true %F\n");
    }
    QFile f(dir.filePath("config/mimeapps.list"));
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(
        QString("[Default Applications]\ninode/directory=%1\ntext/plain=%1\n").arg(entry).toUtf8());
  }
};

bool haveXdgMime() { return !QStandardPaths::findExecutable("xdg-mime").isEmpty(); }

TEST(Reveal, SelectsTheFileWhereTheFileManagerCanElseOpensItsFolder) {
  if (!tesstest::haveSessionBus) GTEST_SKIP() << "no dbus-daemon";
  if (!haveXdgMime()) GTEST_SKIP() << "no xdg-mime (xdg-utils)";
  mimeHome home;
  home.defaults("some-file-manager.desktop");
  QTemporaryDir dir;
  const QString file = dir.filePath("report 1.pdf");
  QFile(file).open(QIODevice::WriteOnly);
  urlCatcher catcher;
  QDesktopServices::setUrlHandler("file", &catcher, "open");

  revealInFileManager(file);  // no file manager on the bus yet
  ASSERT_TRUE(tesstest::spinUntil([&] { return !catcher.opened.isEmpty(); }));
  EXPECT_EQ(catcher.opened, QList<QUrl>({QUrl::fromLocalFile(dir.path())}));

  fakeFileManager fm;
  {
    fakeService svc(QDBusConnection::SessionBus, "fake-fm", "org.freedesktop.FileManager1",
                    "/org/freedesktop/FileManager1", &fm);
    revealInFileManager(file);
    ASSERT_TRUE(tesstest::spinUntil([&] { return fm.shown.size() == 1; }));
    EXPECT_EQ(fm.shown[0], QUrl::fromLocalFile(file).toString(QUrl::FullyEncoded));

    revealInFileManager(dir.path());  // a folder is opened, not selected in its parent
    ASSERT_TRUE(tesstest::spinUntil([&] { return fm.folders.size() == 1; }));
    EXPECT_EQ(fm.folders[0], QUrl::fromLocalFile(dir.path()).toString(QUrl::FullyEncoded));
    EXPECT_EQ(catcher.opened.size(), 1);
  }
  QDesktopServices::unsetUrlHandler("file");
}
// The desktop portal's GlobalShortcuts as a desktop that has it answers: each call returns
// a Request path and answers on it with Response; BindShortcuts answers bindAnswer (0
// granted, 1 the user said no).
class fakeShortcutsPortal : public QDBusVirtualObject {
 public:
  QDBusConnection* conn = nullptr;
  bool offersShortcuts = true;
  uint bindAnswer = 0;
  QString boundId, boundTrigger;
  const QString session = "/org/freedesktop/portal/desktop/session/1_1/tessivo";

  // Sends Activated from the portal's own thread, as the desktop does on a press.
  void activate(const QString& sessionPath, const QString& id) {
    QMetaObject::invokeMethod(this, [this, sessionPath, id] {
      auto s = QDBusMessage::createSignal("/org/freedesktop/portal/desktop",
                                          "org.freedesktop.portal.GlobalShortcuts", "Activated");
      s << QVariant::fromValue(QDBusObjectPath(sessionPath)) << id
        << QVariant::fromValue(qulonglong(1)) << QVariantMap{};
      conn->send(s);
    });
  }

  QString introspect(const QString&) const override { return {}; }
  bool handleMessage(const QDBusMessage& msg, const QDBusConnection&) override {
    const QString m = msg.member();
    if (msg.interface() == "org.freedesktop.DBus.Properties" && m == "Get") {
      if (!offersShortcuts ||
          msg.arguments().value(0).toString() != "org.freedesktop.portal.GlobalShortcuts") {
        conn->send(msg.createErrorReply(QDBusError::UnknownInterface, "no such interface"));
      } else {
        conn->send(msg.createReply(QVariant::fromValue(QDBusVariant(1u))));
      }
      return true;
    }
    if (msg.interface() != "org.freedesktop.portal.GlobalShortcuts") return false;
    const auto args = msg.arguments();
    const QVariantMap options = qdbus_cast<QVariantMap>(args.last());
    QString sender = msg.service().mid(1);
    sender.replace('.', '_');
    const QString request = QString("/org/freedesktop/portal/desktop/request/%1/%2")
                                .arg(sender, options.value("handle_token").toString());
    uint answer = 0;
    QVariantMap results;
    if (m == "CreateSession") {
      results["session_handle"] = session;
    } else if (m == "BindShortcuts") {
      const auto list = args.value(1).value<QDBusArgument>();
      list.beginArray();
      while (!list.atEnd()) {
        QString id;
        QVariantMap info;
        list.beginStructure();
        list >> id >> info;
        list.endStructure();
        boundId = id;
        boundTrigger = info.value("preferred_trigger").toString();
      }
      list.endArray();
      answer = bindAnswer;
    } else {
      return false;
    }
    conn->send(msg.createReply(QVariant::fromValue(QDBusObjectPath(request))));
    QTimer::singleShot(0, [c = conn, request, answer, results] {
      auto r = QDBusMessage::createSignal(request, "org.freedesktop.portal.Request", "Response");
      r << answer << results;
      c->send(r);
    });
    return true;
  }
};

TEST(PortalHotKey, BindsThroughTheDesktopPortalAndFiresOnActivation) {
  if (!tesstest::haveSessionBus) GTEST_SKIP() << "no dbus-daemon";
  resetLogOnceForTests();
  struct {
    const char* name;
    bool offers;
    uint bindAnswer;
    const char* grabError;  // nullptr: grab succeeds
    bool fires;
  } cases[] = {
      {"granted", true, 0, nullptr, true},
      {"the user said no", true, 1, nullptr, false},
      {"a portal without global shortcuts", false, 0,
       "the desktop portal offers no global shortcuts (GlobalShortcuts)", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The portal answers from a thread of its own: the version check is a blocking call.
    QThread thread;
    thread.start();
    fakeShortcutsPortal portal;
    portal.offersShortcuts = c.offers;
    portal.bindAnswer = c.bindAnswer;
    portal.moveToThread(&thread);
    fakeService svc(QDBusConnection::SessionBus, "portal", "org.freedesktop.portal.Desktop",
                    "/unused", nullptr);
    portal.conn = &svc.conn;
    ASSERT_TRUE(svc.conn.registerVirtualObject("/org/freedesktop/portal/desktop", &portal));
    struct stopper {
      QThread& t;
      ~stopper() {
        t.quit();
        t.wait();
      }
    } stop{thread};

    auto hk = makePortalHotKey(QDBusConnection::sessionBus());
    int fired = 0;
    auto st = hk->grab(*parseHotKey("alt+space"), [&] { ++fired; });
    if (c.grabError) {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().message(), c.grabError);
      continue;
    }
    ASSERT_TRUE(st) << st.error().message();
    ASSERT_TRUE(tesstest::spinUntil([&] { return !portal.boundId.isEmpty(); }));
    EXPECT_EQ(portal.boundTrigger, "ALT+space");
    tesstest::spinFor(100);  // the bind's answer
    // The portal reports a press; another session's or another shortcut's is not ours.
    portal.activate(portal.session, portal.boundId);
    portal.activate("/org/freedesktop/portal/desktop/session/1_1/other", portal.boundId);
    portal.activate(portal.session, "another-shortcut");
    tesstest::spinFor(200);
    EXPECT_EQ(fired, c.fires ? 1 : 0);
  }
}

// Opening must never start Tessivo: with an association naming it, a folder or a file
// given to xdg-open would be sent to the peers instead of opened.
TEST(OpenWithSystem, NeverHandsAFileOrAFolderToTessivo) {
  if (!haveXdgMime()) GTEST_SKIP() << "no xdg-mime (xdg-utils)";
  struct tcase {
    const char* name;
    const char* entry;  // the default for folders and text files
    bool opened;
  } cases[] = {
      {"an editor and a file manager", "mousepad.desktop", true},
      {"Tessivo's entry", "io.tessivo.Tessivo.desktop", false},
      {"a sending entry of Tessivo's", "io.tessivo.Tessivo.Send.desktop", false},
      {"no program at all", "", true},  // xdg-open finds nothing, and Tessivo is not it
  };
  QTemporaryDir dir;
  const QString file = dir.filePath("notes.txt");
  QFile f(file);
  f.open(QIODevice::WriteOnly);
  f.write("private notes\n");
  f.close();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    mimeHome home;
    home.defaults(c.entry);
    urlCatcher catcher;
    QDesktopServices::setUrlHandler("file", &catcher, "open");
    openWithSystem(file);
    revealInFileManager(dir.path());  // no file manager on the bus: by its association
    if (c.opened) {
      ASSERT_TRUE(tesstest::spinUntil([&] { return catcher.opened.size() == 2; }));
      EXPECT_TRUE(catcher.opened.contains(QUrl::fromLocalFile(file)));
      EXPECT_TRUE(catcher.opened.contains(QUrl::fromLocalFile(dir.path())));
    } else {
      // A file not opened is shown in its folder instead, which is not opened either.
      tesstest::spinFor(1500);
      EXPECT_EQ(catcher.opened, QList<QUrl>());
    }
    QDesktopServices::unsetUrlHandler("file");
  }
}

TEST(FileDialog, StartsInTheHomeFolderNotTheWorkingDirectory) {
  QTemporaryDir elsewhere;
  const QString before = QDir::currentPath();
  QDir::setCurrent(elsewhere.path());
  EXPECT_EQ(pickStartFolder(), QDir::homePath());
  QDir::setCurrent(before);
}

TEST(OpenWithSystem, KnowsTessivosOwnEntries) {
  for (const char* id : {"io.tessivo.Tessivo.desktop", "io.tessivo.Tessivo.Send.desktop",
                         "tessivo.desktop", " IO.Tessivo.Tessivo.desktop\n"})
    EXPECT_TRUE(isOwnDesktopEntry(id)) << id;
  for (const char* id : {"", "thunar.desktop", "org.gnome.Nautilus.desktop", "io.tessivox.desktop"})
    EXPECT_FALSE(isOwnDesktopEntry(id)) << id;
}

}  // namespace
}  // namespace tessivo::desktop

#include "dbus_services_test.moc"
