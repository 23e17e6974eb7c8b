#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <cerrno>
#include <cstring>
#include <string>

#include "desktop/single_instance.hpp"
#include "store/sysinfo.hpp"
#include "tess/fd_posix.hpp"
#include "tess/fmt.hpp"

namespace tessivo::desktop {

namespace {

// A folder of this user's, not a link, that nobody else may enter.
bool privateFolder(const QString& dir) {
  const QByteArray native = QFile::encodeName(dir);
  tess::uniqueFd fd(::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return false;
  struct stat st {};
  return ::fstat(fd.get(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
         (st.st_mode & 077) == 0;
}

// Where the folder that stands in for a taken name is written down: the user's own
// data folder, so that the next start finds the same one and no second instance starts.
QString pointerFile() {
  const std::string data = currentFolders().dataDir;
  return data.empty() ? QString() : QDir(QString::fromStdString(data)).filePath("instance-folder");
}

}  // namespace

tess::Result<QString> defaultInstanceDir() {
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (!runtime.isEmpty()) {
    // Anyone who can enter the folder could stand in for the running instance.
    if (!privateFolder(runtime)) {
      return tess::fail(
          tess::errorf("the folder %q is not private to this user", runtime.toStdString()));
    }
    return runtime;
  }
  const QString base = QDir::tempPath();
  const QString dir = QDir(base).filePath(QString("tessivo-%1").arg(::geteuid()));
  ::mkdir(QFile::encodeName(dir).constData(), 0700);
  if (privateFolder(dir)) return dir;

  // Another user (or an open mode) holds the name: a fresh folder of our own instead.
  const QString pointer = pointerFile();
  if (!pointer.isEmpty()) {
    QFile f(pointer);
    if (f.open(QIODevice::ReadOnly)) {
      const QString kept = QString::fromUtf8(f.read(4096)).trimmed();
      if (kept.startsWith(dir + '-') && privateFolder(kept)) return kept;
    }
  }
  QByteArray tmpl = QFile::encodeName(dir + "-XXXXXX");
  if (::mkdtemp(tmpl.data()) == nullptr) {
    return tess::fail(tess::errorf("the folder %q is taken and no other could be made: %s",
                                   dir.toStdString(), std::strerror(errno)));
  }
  const QString fresh = QFile::decodeName(tmpl);
  if (!privateFolder(fresh)) {
    return tess::fail(
        tess::errorf("the folder %q is not private to this user", fresh.toStdString()));
  }
  if (!pointer.isEmpty()) {
    QDir().mkpath(QFileInfo(pointer).absolutePath());
    QSaveFile out(pointer);
    if (out.open(QIODevice::WriteOnly)) {
      out.write(fresh.toUtf8());
      out.commit();
    }
  }
  return fresh;
}

}  // namespace tessivo::desktop
