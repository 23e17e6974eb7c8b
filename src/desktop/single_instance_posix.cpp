#include <sys/stat.h>
#include <unistd.h>

#include <QDir>

#include "desktop/single_instance.hpp"
#include "tess/fmt.hpp"

namespace tessivo::desktop {

tess::Result<QString> defaultInstanceDir() {
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  const QString dir = !runtime.isEmpty()
                          ? runtime
                          : QDir(QDir::tempPath()).filePath(QString("tessivo-%1").arg(getuid()));
  const QByteArray native = QFile::encodeName(dir);
  if (runtime.isEmpty()) mkdir(native.constData(), 0700);
  struct stat st {};
  if (lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return tess::fail(tess::errorf("no folder %q for the instance socket", dir.toStdString()));
  }
  // Anyone who can enter the folder could stand in for the running instance.
  if (st.st_uid != getuid() || (st.st_mode & 077) != 0) {
    return tess::fail(tess::errorf("the folder %q is not private to this user", dir.toStdString()));
  }
  return dir;
}

}  // namespace tessivo::desktop
