#include "main/launch.hpp"

#include "desktop/login_item.hpp"
#include "desktop/toast_registration.hpp"

namespace tessivo::desktop {

launchArgs parseLaunchArgs(const QStringList& args) {
  launchArgs out;
  bool options = true;
  for (const QString& a : args) {
    if (options && a == "--") {
      options = false;
    } else if (options && (a == "--version" || a == "-v")) {
      out.version = true;
    } else if (options && (a == "--help" || a == "-h")) {
      out.help = true;
    } else if (options && a == kAutostartArg) {
      out.autostart = true;
    } else if (options && a.startsWith(kRegisterToastArg)) {
      out.registerToast = a.mid(QString(kRegisterToastArg).size());
    } else if (options && a == kUnregisterToastArg) {
      out.unregisterToast = true;
    } else if (options && a.startsWith('-') && a.size() > 1) {
      out.error = QString("unknown option %1").arg(a);
    } else {
      out.paths << a;
    }
  }
  return out;
}

QString launchUsage() {
  return QStringLiteral(
      "usage: tessivo [--autostart] [FILE...]\n"
      "  Moves clipboard text, images and files between your devices on this network.\n"
      "  FILE...       send these files and folders (to the running Tessivo, if any)\n"
      "  --autostart   start in the tray without opening a window (used at login)\n"
      "  --version     print the version\n"
      "  TESSIVO_OFFLINE=1 in the environment starts without networking\n");
}

}  // namespace tessivo::desktop
