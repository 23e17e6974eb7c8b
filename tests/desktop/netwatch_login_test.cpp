#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include "desktop/dnssd.hpp"
#include "desktop/login_item.hpp"
#include "desktop/netwatch.hpp"
#include "session_env.hpp"

namespace tessivo::desktop {
namespace {

TEST(NetworkWatch, ReportsAnAddressChangeOnce) {
  QStringList addrs{"10.0.0.2"};
  NetworkWatch watch(
      {.addressCheckPeriod = std::chrono::milliseconds(10), .addresses = [&] { return addrs; }});
  QSignalSpy changed(&watch, &NetworkWatch::changed);
  tesstest::spinFor(100);
  EXPECT_EQ(changed.count(), 0) << "the same addresses are no change";

  addrs = {"10.0.0.2", "192.168.1.5"};
  ASSERT_TRUE(tesstest::spinUntil([&] { return changed.count() == 1; }));
  tesstest::spinFor(200);
  EXPECT_EQ(changed.count(), 1);

  addrs = {};  // the link went down
  ASSERT_TRUE(tesstest::spinUntil([&] { return changed.count() == 2; }));
}

TEST(LoginItem, ExecWordQuoting) {
  struct Case {
    const char* name;
    const char* program;
    const char* want;
  };
  const Case cases[] = {
      {"plain", "/usr/bin/tessivo", "/usr/bin/tessivo"},
      {"space", "/opt/My Apps/tessivo", R"("/opt/My Apps/tessivo")"},
      {"shell characters", "/home/a$b/t`x`", R"("/home/a\\$b/t\\`x\\`")"},
      {"quote and backslash", R"(/x/"q"\t)", R"("/x/\\"q\\"\\\\t")"},
      {"field code", "/x/100%/t", R"("/x/100%%/t")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(desktopExecWord(c.program).toStdString(), c.want);
  }
}

TEST(LoginItem, AutostartEntryComesAndGoes) {
  QTemporaryDir tmp;
  const LoginItemOptions opts{.program = "/opt/Tess ivo/tessivo",
                              .place = tmp.filePath("autostart")};
  const QString entry = tmp.filePath("autostart/io.tessivo.Tessivo.desktop");
  EXPECT_FALSE(loginItemEnabled(opts));
  ASSERT_TRUE(setLoginItem(true, opts));
  EXPECT_TRUE(loginItemEnabled(opts));
  QFile f(entry);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray text = f.readAll();
  f.close();
  EXPECT_TRUE(text.startsWith("[Desktop Entry]\n"));
  EXPECT_TRUE(text.contains("\nExec=\"/opt/Tess ivo/tessivo\" --autostart\n")) << text.constData();
  EXPECT_TRUE(text.contains("\nType=Application\n"));

  // The desktop's own switch (session settings) turns it off without deleting it.
  ASSERT_TRUE(f.open(QIODevice::Append));
  f.write("Hidden=true\n");
  f.close();
  EXPECT_FALSE(loginItemEnabled(opts));

  ASSERT_TRUE(setLoginItem(false, opts));
  EXPECT_FALSE(QFile::exists(entry));
  EXPECT_TRUE(setLoginItem(false, opts)) << "removing what is not there succeeds";
}

// No Avahi daemon on the private system bus: DNS-SD waits for one and the program goes
// on; nothing is found and nothing fails.
TEST(DnsSd, RunsOnWithoutADaemon) {
  if (!tesstest::haveSystemBus) GTEST_SKIP() << "no dbus-daemon";
  int events = 0;
  {
    DnsSd sd;
    EXPECT_TRUE(sd.advertise("Laptop", kServiceType, 53319));
    EXPECT_TRUE(sd.browse(kServiceType, [&](const serviceEvent&) { ++events; }));
    tesstest::spinFor(200);
  }
  EXPECT_EQ(events, 0);
}

}  // namespace
}  // namespace tessivo::desktop
