// The Wayland clipboard through data-control, against a real compositor (a headless
// sway of this test's own, which runs as nobody since sway refuses root) and other
// programs: wl-copy owns what it copies, wl-paste reads what we own. Nothing here has a
// window or the keyboard focus, as a tray program has none.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMimeData>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "desktop/clipboard.hpp"
#include "desktop/datacontrol.hpp"
#include "session_env.hpp"

namespace tessivo::desktop {
namespace {

bool haveTool(const char* t) { return !QStandardPaths::findExecutable(t).isEmpty(); }

// The wl-copy servers this test left: wl-copy forks one that outlives the command, which
// comes to us as the subreaper. Only ours: other tests may run wl-copy at the same time.
std::vector<pid_t> ourCopies() {
  std::vector<pid_t> out;
  for (const QString& e : QDir("/proc").entryList(QDir::Dirs)) {
    bool ok = false;
    const pid_t pid = e.toInt(&ok);
    if (!ok) continue;
    // Read with read(2): a process that ends meanwhile fails the read, which a stream
    // would turn into an exception.
    std::string stat;
    if (int fd = ::open(("/proc/" + e.toStdString() + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
        fd >= 0) {
      char buf[512];
      const ssize_t n = ::read(fd, buf, sizeof buf);
      ::close(fd);
      if (n > 0) stat.assign(buf, static_cast<std::size_t>(n));
    }
    const auto open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    if (stat.substr(open + 1, close - open - 1) != "wl-copy" || stat[close + 2] == 'Z') continue;
    // After the name: " S PPID ..."
    if (close + 4 < stat.size() && std::atoi(stat.c_str() + close + 4) == ::getpid())
      out.push_back(pid);
  }
  return out;
}

// One compositor for the whole suite; each test sees the clipboard as the last one left it.
class WaylandClipboard : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (::geteuid() != 0 || !haveTool("sway") || !haveTool("wl-copy") || !haveTool("setpriv"))
      return;
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    dir = std::make_unique<QTemporaryDir>();
    const QString root = dir->path();
    QDir().mkpath(root + "/run");
    QDir().mkpath(root + "/home");
    QFile::setPermissions(root, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                    QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                    QFileDevice::ExeOther);
    QFile conf(root + "/config");
    conf.open(QIODevice::WriteOnly);
    conf.write("xwayland disable\n");
    conf.close();
    for (const char* d : {"/run", "/home"})
      if (::chown(qPrintable(root + d), 65534, 65534) != 0) return;
    ::chmod(qPrintable(root + "/run"), 0700);
    sway = std::make_unique<QProcess>();
    sway->setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment env;
    env.insert("PATH", "/usr/bin:/bin");
    env.insert("HOME", root + "/home");
    env.insert("XDG_RUNTIME_DIR", root + "/run");
    env.insert("WLR_BACKENDS", "headless");
    env.insert("WLR_RENDERER", "pixman");
    env.insert("WLR_LIBINPUT_NO_DEVICES", "1");
    sway->setProcessEnvironment(env);
    sway->start("setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", "sway", "-c",
                            root + "/config"});
    socket = root + "/run/wayland-1";
    // The socket's file appears before sway listens on it: wait until a client gets in.
    if (!tesstest::spinUntil(
            [] { return QFile::exists(socket) && openDataControl(socket.toStdString()); }, 10000))
      socket.clear();
  }
  static void TearDownTestSuite() {
    killCopies();
    if (sway) {
      sway->terminate();
      sway->waitForFinished(3000);
    }
    sway.reset();
    dir.reset();
  }

  void SetUp() override {
    if (socket.isEmpty()) GTEST_SKIP() << "needs root, sway, wl-clipboard and setpriv";
    qputenv("WAYLAND_DISPLAY", socket.toLocal8Bit());
  }
  void TearDown() override { qunsetenv("WAYLAND_DISPLAY"); }

  // wl-copy leaves a process behind that serves the copy until another one replaces it.
  static void killCopies() {
    for (pid_t p : ourCopies()) {
      ::kill(p, SIGKILL);
      ::waitpid(p, nullptr, 0);  // only these: Qt reaps the processes it started
    }
  }
  static void stopCopies() {
    for (pid_t p : ourCopies()) ::kill(p, SIGSTOP);
  }

  static int wlCopy(const QByteArray& data, const QString& type = "text/plain;charset=utf-8") {
    return tesstest::runTool("wl-copy", {"--type", type}, data);
  }
  static QByteArray wlPaste(const QString& type = "text/plain;charset=utf-8") {
    QProcess p;
    p.start("wl-paste", {"--no-newline", "--type", type});
    if (!tesstest::spinUntil([&] { return p.state() == QProcess::NotRunning; }, 5000)) {
      p.kill();
      p.waitForFinished();
      return "<wl-paste hung>";
    }
    return p.readAllStandardOutput();
  }

  static inline std::unique_ptr<QTemporaryDir> dir;
  static inline std::unique_ptr<QProcess> sway;
  static inline QString socket;
};

QByteArray pngOf(int w, int h, Qt::GlobalColor c) {
  QImage img(w, h, QImage::Format_RGB32);
  img.fill(c);
  QByteArray png;
  QBuffer buf(&png);
  buf.open(QIODevice::WriteOnly);
  img.save(&buf, "PNG");
  return png;
}

TEST_F(WaylandClipboard, AnotherProgramsCopiesAreSeenWithoutFocus) {
  DesktopClipboard clip;
  ASSERT_EQ(clip.background(), backgroundSync::dataControl);
  QSignalSpy changed(&clip, &DesktopClipboard::changed);

  struct {
    const char* name;
    QByteArray data;
    QString type;
    std::function<bool()> seen;
  } cases[] = {
      {"text", "grüße from wl-copy", "text/plain;charset=utf-8",
       [&] { return clip.text() == QString::fromUtf8("grüße from wl-copy"); }},
      {"png, the owner's own bytes", pngOf(5, 3, Qt::red), "image/png",
       [&] { return clip.imagePng() == pngOf(5, 3, Qt::red); }},
      {"a file list", "file:///tmp/a%20b.txt\r\nfile:///tmp/c.txt\r\n", "text/uri-list",
       [&] {
         return clip.fileUris() == QStringList{"file:///tmp/a%20b.txt", "file:///tmp/c.txt"};
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto count = clip.changeCount();
    const auto reports = changed.count();
    ASSERT_EQ(wlCopy(c.data, c.type), 0);
    EXPECT_TRUE(tesstest::spinUntil([&] { return changed.count() > reports && c.seen(); }));
    EXPECT_EQ(clip.changeCount(), count + 1);
    EXPECT_FALSE(clip.sensitive());
  }
}

TEST_F(WaylandClipboard, OurCopiesArePastedByOthersAndCountOnce) {
  DesktopClipboard clip;
  const auto c0 = clip.changeCount();
  clip.setText(QString::fromUtf8("from Tessivo ✓"));
  EXPECT_EQ(clip.changeCount(), c0 + 1);  // at once, as the guard needs
  EXPECT_EQ(wlPaste(), QString::fromUtf8("from Tessivo ✓").toUtf8());
  EXPECT_EQ(wlPaste("UTF8_STRING"), QString::fromUtf8("from Tessivo ✓").toUtf8());

  const QByteArray png = pngOf(4, 4, Qt::blue);
  ASSERT_TRUE(clip.setImage(png));
  EXPECT_EQ(wlPaste("image/png"), png);

  clip.setFiles({"/tmp/x y.txt"});
  EXPECT_EQ(wlPaste("text/uri-list").trimmed(), QByteArray("file:///tmp/x%20y.txt"));
  // The compositor's report of our own copies adds nothing to the count.
  tesstest::spinFor(200);
  EXPECT_EQ(clip.changeCount(), c0 + 3);
  EXPECT_EQ(clip.fileUris(), QStringList{"file:///tmp/x%20y.txt"});
}

TEST_F(WaylandClipboard, WhatIsThereAtStartIsReadButNotAnnounced) {
  ASSERT_EQ(wlCopy("there before us"), 0);
  tesstest::spinFor(100);
  DesktopClipboard clip;
  QSignalSpy changed(&clip, &DesktopClipboard::changed);
  const auto c0 = clip.changeCount();
  EXPECT_TRUE(tesstest::spinUntil([&] { return clip.text() == "there before us"; }));
  tesstest::spinFor(100);
  EXPECT_EQ(changed.count(), 0);
  EXPECT_EQ(clip.changeCount(), c0);
}

TEST_F(WaylandClipboard, APasswordManagersCopyIsMarkedSensitive) {
  DesktopClipboard clip;
  QSignalSpy changed(&clip, &DesktopClipboard::changed);
  // Another data-control client stands in for the password manager: wl-copy offers one
  // type at a time and cannot add the marker.
  auto manager = openDataControl(socket.toStdString());
  ASSERT_TRUE(manager) << manager.error().what();
  auto* d = new QMimeData;
  d->setText("hunter2");
  d->setData(kPasswordHintFormat, "secret");
  (*manager)->set(d);
  EXPECT_TRUE(tesstest::spinUntil([&] { return changed.count() > 0 && clip.sensitive(); }));
  EXPECT_EQ(clip.text(), "hunter2");  // a manual send may still take it
}

TEST_F(WaylandClipboard, AnOwnerThatHangsOrFloodsDoesNotHoldTheClipboard) {
  // An owner that never answers: stopped, it keeps its pipe open and writes nothing.
  ASSERT_EQ(wlCopy("never delivered"), 0);
  stopCopies();
  auto opened =
      openDataControl(socket.toStdString(), {.readTimeoutMs = 300, .maxFormatBytes = 4096});
  ASSERT_TRUE(opened) << opened.error().what();
  backgroundClipboard& clip = **opened;
  QSignalSpy changed(&clip, &backgroundClipboard::changed);
  tesstest::spinFor(600);
  EXPECT_TRUE(clip.data()->text().isEmpty());
  killCopies();

  // Too large: as if the owner had not offered it.
  ASSERT_TRUE(tesstest::spinUntil([&] { return changed.count() >= 1; }));  // the owner's end
  const auto before = changed.count();
  ASSERT_EQ(wlCopy(QByteArray(10000, 'x')), 0);
  ASSERT_TRUE(tesstest::spinUntil([&] { return changed.count() > before; }));
  EXPECT_TRUE(clip.data()->text().isEmpty());

  // And the next copy is read as usual.
  ASSERT_EQ(wlCopy("after the hang"), 0);
  EXPECT_TRUE(tesstest::spinUntil([&] { return clip.data()->text() == "after the hang"; }));
}

TEST_F(WaylandClipboard, WithoutDataControlItSaysSoAndFallsBackToQt) {
  qputenv("WAYLAND_DISPLAY", "/nonexistent/wayland-9");
  DesktopClipboard clip;
  EXPECT_EQ(clip.background(), backgroundSync::focusOnly);
  auto opened = openDataControl("/nonexistent/wayland-9");
  ASSERT_FALSE(opened);
  EXPECT_NE(std::string(opened.error().what()).find("cannot connect to the wayland display"),
            std::string::npos)
      << opened.error().what();
}

}  // namespace
}  // namespace tessivo::desktop
