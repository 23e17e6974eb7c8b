#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QProcess>
#include <QTimer>
#include <QUrl>

#include "desktop/files.hpp"
#include "desktop/log.hpp"

namespace tessivo::desktop::filesnative {
namespace {

constexpr int kQueryLimitMs = 5000;  // xdg-mime is a shell script; KDE's asks a service

// Calls method of org.freedesktop.FileManager1 (Nautilus, Dolphin, Nemo, Thunar ...)
// with path, when the file manager runs or the bus can start it.
bool callFileManager(const char* method, const QString& path) {
  auto bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return false;
  const QString service = QStringLiteral("org.freedesktop.FileManager1");
  auto* iface = bus.interface();
  const bool present = iface->isServiceRegistered(service) ||
                       iface->activatableServiceNames().value().contains(service);
  if (!present) return false;
  auto msg = QDBusMessage::createMethodCall(service, "/org/freedesktop/FileManager1",
                                            "org.freedesktop.FileManager1", method);
  msg << QStringList{QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded)} << QString();
  return bus.send(msg);
}

}  // namespace

bool showSelected(const QString& path) { return callFileManager("ShowItems", path); }
bool showFolder(const QString& path) { return callFileManager("ShowFolders", path); }

// xdg-open starts whatever the desktop names for the type, and an entry of Tessivo's
// there (from an old package that declared types, or chosen by the user) would send the
// file instead of opening it. So the default is asked first, and an answer naming
// Tessivo opens nothing. Without xdg-mime there is no xdg-open either.
void openUnlessOwn(const QString& path, const QString& mime, std::function<void(bool)> done) {
  auto* proc = new QProcess;
  proc->setProgram(QStringLiteral("xdg-mime"));
  proc->setArguments({QStringLiteral("query"), QStringLiteral("default"), mime});
  proc->setStandardInputFile(QProcess::nullDevice());
  proc->setProcessChannelMode(QProcess::SeparateChannels);
  auto finish = std::make_shared<std::function<void(bool)>>(std::move(done));
  QObject::connect(
      proc, &QProcess::finished, proc,
      [proc, path, mime, finish](int code, QProcess::ExitStatus how) {
        proc->deleteLater();
        const QString app = QString::fromUtf8(proc->readAllStandardOutput()).trimmed();
        if (how != QProcess::NormalExit || code != 0) {
          logOnce("xdg-mime-failed",
                  QString("xdg-mime could not say which program opens %1: %2 was not opened")
                      .arg(mime, path));
          (*finish)(false);
          return;
        }
        if (isOwnDesktopEntry(app)) {
          logOnce("own-default:" + mime.toStdString(),
                  QString("the default program for %1 is Tessivo itself (%2), which sends rather "
                          "than opens: %3 was not opened; choose another with xdg-mime default")
                      .arg(mime, app, path));
          (*finish)(false);
          return;
        }
        (*finish)(QDesktopServices::openUrl(QUrl::fromLocalFile(path)));
      });
  QObject::connect(proc, &QProcess::errorOccurred, proc, [proc, path, finish](auto err) {
    if (err != QProcess::FailedToStart) return;  // a crash or time-out ends in finished
    proc->deleteLater();
    logOnce("no-xdg-mime",
            QString("xdg-mime is not installed: cannot open %1 (install xdg-utils)").arg(path));
    (*finish)(false);
  });
  proc->start();
  QTimer::singleShot(kQueryLimitMs, proc, [proc] { proc->kill(); });
}

}  // namespace tessivo::desktop::filesnative
