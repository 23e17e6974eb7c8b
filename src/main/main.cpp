// tessivo: the desktop program. Early arguments (version, help, the installer's
// notification registration) are answered without a window or a node; otherwise one
// instance per user runs, and a later start hands its files over and exits.
#include <QApplication>
#include <QFileInfo>
#include <QLocale>
#include <cstdio>

#include "app/app.hpp"
#include "desktop/log.hpp"
#include "desktop/qt_platform.hpp"
#include "desktop/single_instance.hpp"
#include "desktop/toast_registration.hpp"
#include "locales/localize.hpp"
#include "main/app.hpp"
#include "main/launch.hpp"
#include "main/quit_signal.hpp"
#include "main/ui_probe.hpp"
#include "ui/brand_icons.hpp"

#ifndef TESSIVO_VERSION
#define TESSIVO_VERSION "0.0.0"
#endif

namespace {

using namespace tessivo::desktop;

QStringList rawArgs(int argc, char** argv) {
  QStringList out;
  for (int i = 1; i < argc; ++i) out << QString::fromLocal8Bit(argv[i]);
  return out;
}

bool haveDisplay() {
#ifdef Q_OS_LINUX
  return !qEnvironmentVariableIsEmpty("DISPLAY") ||
         !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
         !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
#else
  return true;
#endif
}

// A Wayland session gets Qt's Wayland platform, with X11 through XWayland as the
// fallback where the plugin is missing; an explicit QT_QPA_PLATFORM is kept. Qt's own
// default has changed between releases, and X11 under XWayland is a lesser guest there.
void preferNativePlatform() {
#ifdef Q_OS_LINUX
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qgetenv("XDG_SESSION_TYPE") == "wayland")
    qputenv("QT_QPA_PLATFORM", "wayland;xcb");
#endif
}

int fail(const QString& msg, int code = 1) {
  std::fprintf(stderr, "tessivo: %s\n", qUtf8Printable(msg));
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  const launchArgs args = parseLaunchArgs(rawArgs(argc, argv));
  if (!args.error.isEmpty()) return fail(args.error + "\n" + launchUsage(), 2);
  if (args.help) {
    std::fputs(qUtf8Printable(launchUsage()), stdout);
    return 0;
  }
  if (args.version) {
    std::printf("tessivo %s\n", TESSIVO_VERSION);
    return 0;
  }
  if (args.registerToast || args.unregisterToast) {
    const auto st = args.unregisterToast ? unregisterToast() : registerToast(*args.registerToast);
    if (!st) std::fprintf(stderr, "tessivo: %s\n", st.error().what());
    return 0;  // the installer ignores the outcome; a failure only costs the toasts
  }
  if (!haveDisplay()) return fail("no display: start Tessivo in a desktop session");
  preferNativePlatform();
  openPlatformLog();

  QApplication qapp(argc, argv);
  QApplication::setApplicationName("Tessivo");
  QApplication::setDesktopFileName("io.tessivo.Tessivo");
  QApplication::setApplicationVersion(TESSIVO_VERSION);
  QApplication::setWindowIcon(tessivo::ui::applicationIcon());

  SingleInstance instance;
  auto role = instance.claim(args.paths);
  if (!role) return fail(QString::fromStdString(role.error().message()));
  if (*role == SingleInstance::Role::handedOver) return 0;

  QtPlatform platform({.launchedAtLogin = args.autostart});
  tessivo::tessAppOptions options;
  options.words =
      std::make_shared<locales::FixedScope>(QLocale::system().bcp47Name().toStdString());
  auto core = tessivo::tessApp::newTessApp(platform.platform(), std::move(options));

  App shell(core, platform, instance, {.launchedAtLogin = args.autostart});
  const auto probe = tessivo::UiProbe::fromEnvironment();  // tests measure the UI thread
  onQuitSignal([&shell] { shell.quit(); });
  if (!args.paths.isEmpty()) {
    std::vector<std::string> paths;
    for (const QString& p : args.paths)
      paths.push_back(QFileInfo(p).absoluteFilePath().toStdString());
    core->openPaths(paths);
  }
  return QApplication::exec();
}
