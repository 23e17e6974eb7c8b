#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QSaveFile>
#include <QThread>
#include <cerrno>
#include <cstring>
#include <string>

#include "desktop/single_instance.hpp"
#include "store/sysinfo.hpp"
#include "tess/fd_posix.hpp"
#include "tess/fmt.hpp"

namespace tessivo::desktop {

// The listening end: a local socket in the instance folder, which only the user can
// enter, so whoever connects is the user.
class instanceServer {
 public:
  QLocalServer server;
};

namespace {

constexpr char kSocketName[] = "io.tessivo.Tessivo.sock";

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

SingleInstance::SingleInstance(SingleInstanceOptions opts, QObject* parent)
    : QObject(parent), m_opts(std::move(opts)), m_server(std::make_unique<instanceServer>()) {
  QLocalServer& server = m_server->server;
  server.setSocketOptions(QLocalServer::UserAccessOption);
  connect(&server, &QLocalServer::newConnection, this, [this, &server] {
    while (QLocalSocket* s = server.nextPendingConnection()) {
      s->setParent(this);
      s->setReadBufferSize(kMaxInstanceMessage);
      connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
      connect(s, &QLocalSocket::readyRead, s, [this, s] {
        if (!s->canReadLine()) {
          if (s->bytesAvailable() >= kMaxInstanceMessage) s->abort();
          return;
        }
        const QByteArray line = s->readLine();
        s->write("ok\n");
        s->disconnectFromServer();
        deliver(line);
      });
    }
  });
}

SingleInstance::~SingleInstance() { m_server->server.close(); }

tess::Status SingleInstance::listen(const QString& dir) {
  const QString socketPath = QDir(dir).filePath(kSocketName);
  QLocalServer::removeServer(socketPath);  // left by an instance that died; we hold the lock
  if (!m_server->server.listen(socketPath)) {
    return tess::fail(tess::errorf("cannot listen on %q: %s", socketPath.toStdString(),
                                   m_server->server.errorString().toStdString()));
  }
  return {};
}

tess::Status SingleInstance::handOver(const QString& dir, const QByteArray& msg) {
  const QString socketPath = QDir(dir).filePath(kSocketName);
  // The running instance may have the lock and not yet listen: try until the deadline.
  QDeadlineTimer deadline(m_opts.handOverTimeout);
  auto left = [&] { return static_cast<int>(std::max<qint64>(1, deadline.remainingTime())); };
  QString lastError;
  while (!deadline.hasExpired()) {
    QLocalSocket s;
    s.connectToServer(socketPath);
    if (s.waitForConnected(left())) {
      s.write(msg);
      if (s.waitForBytesWritten(left())) {
        while (!s.canReadLine() && s.waitForReadyRead(left())) {
        }
        if (s.readLine().trimmed() == "ok") return {};
      }
    }
    lastError = s.errorString();
    QThread::msleep(50);
  }
  return tess::fail(
      tess::errorf("the running instance did not answer: %s", lastError.toStdString()));
}

}  // namespace tessivo::desktop
