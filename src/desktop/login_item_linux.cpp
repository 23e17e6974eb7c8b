#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include "desktop/login_item.hpp"
#include "tess/fmt.hpp"

namespace tessivo::desktop {
namespace {

QString entryPath(const LoginItemOptions& opts) {
  QString dir = opts.place;
  if (dir.isEmpty()) {
    dir = QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
              .filePath("autostart");
  }
  return QDir(dir).filePath(QString(kAppId) + ".desktop");
}

}  // namespace

bool loginItemEnabled(const LoginItemOptions& opts) {
  QFile f(entryPath(opts));
  if (!f.open(QIODevice::ReadOnly)) return false;
  for (const QByteArray& raw : f.readAll().split('\n')) {
    const QByteArray line = raw.trimmed();
    if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false") return false;
  }
  return true;
}

tess::Status setLoginItem(bool on, const LoginItemOptions& opts) {
  const QString path = entryPath(opts);
  if (!on) {
    if (QFile::exists(path) && !QFile::remove(path)) {
      return tess::fail(tess::errorf("cannot remove %q", path.toStdString()));
    }
    return {};
  }
  const QString program =
      opts.program.isEmpty() ? QCoreApplication::applicationFilePath() : opts.program;
  const QString entry = QStringLiteral(
                            "[Desktop Entry]\n"
                            "Type=Application\n"
                            "Name=Tessivo\n"
                            "Comment=Clipboard and files between your devices\n"
                            "Exec=%1 %2\n"
                            "Icon=%3\n"
                            "Terminal=false\n"
                            "X-GNOME-Autostart-enabled=true\n")
                            .arg(desktopExecWord(program), kAutostartArg, kAppId);
  QDir().mkpath(QFileInfo(path).path());
  QSaveFile f(path);  // written whole or not at all
  if (!f.open(QIODevice::WriteOnly) || f.write(entry.toUtf8()) < 0 || !f.commit()) {
    return tess::fail(
        tess::errorf("cannot write %q: %s", path.toStdString(), f.errorString().toStdString()));
  }
  return {};
}

}  // namespace tessivo::desktop
