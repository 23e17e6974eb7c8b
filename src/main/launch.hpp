// The command line of the tessivo program.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace tessivo::desktop {

struct launchArgs {
  bool version = false;
  bool help = false;
  bool autostart = false;                  // started by the login item: no window
  std::optional<QString> registerToast{};  // --wexo-register-toast=PATH
  bool unregisterToast = false;            // --wexo-unregister-toast
  QStringList paths{};                     // files and folders to send
  QString error{};                         // a usage error; empty when none
};

// Options are matched as whole arguments; "--" ends them, so a file may begin with "-".
launchArgs parseLaunchArgs(const QStringList& args);

// The text of --help.
QString launchUsage();

}  // namespace tessivo::desktop
