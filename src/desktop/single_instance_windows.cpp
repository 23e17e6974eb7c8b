#include <QDir>
#include <QStandardPaths>

#include "desktop/single_instance.hpp"

namespace tessivo::desktop {

// The lock lives in the user's local application data; the socket name becomes a named
// pipe, which QLocalServer::UserAccessOption restricts to this user.
tess::Result<QString> defaultInstanceDir() {
  const QString dir = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  QDir().mkpath(dir);
  return dir;
}

}  // namespace tessivo::desktop
