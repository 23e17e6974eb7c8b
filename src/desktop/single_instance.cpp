#include "desktop/single_instance.hpp"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QThread>

#include "tess/fmt.hpp"

namespace tessivo::desktop {
namespace {

constexpr char kLockName[] = "io.tessivo.Tessivo.lock";
constexpr char kSocketName[] = "io.tessivo.Tessivo.sock";
// A message is one line of JSON; anything longer than this is not ours.
constexpr qint64 kMaxMessage = 1 << 20;

}  // namespace

SingleInstance::SingleInstance(SingleInstanceOptions opts, QObject* parent)
    : QObject(parent), m_opts(std::move(opts)) {
  m_server.setSocketOptions(QLocalServer::UserAccessOption);
  connect(&m_server, &QLocalServer::newConnection, this, [this] {
    while (QLocalSocket* s = m_server.nextPendingConnection()) serve(s);
  });
}

SingleInstance::~SingleInstance() { m_server.close(); }

tess::Result<SingleInstance::Role> SingleInstance::claim(const QStringList& paths) {
  QString dir = m_opts.dir;
  if (dir.isEmpty()) {
    auto d = defaultInstanceDir();
    if (!d) return std::unexpected(d.error());
    dir = *d;
  }
  const QString socketPath = QDir(dir).filePath(kSocketName);
  auto lock = std::make_unique<QLockFile>(QDir(dir).filePath(kLockName));
  lock->setStaleLockTime(0);  // stale only when its process is gone
  if (lock->tryLock(0)) {
    m_lock = std::move(lock);
    if (auto st = listen(socketPath); !st) return std::unexpected(st.error());
    return Role::primary;
  }
  if (lock->error() != QLockFile::LockFailedError) {
    return tess::fail(tess::errorf("cannot lock %q", dir.toStdString()));
  }
  if (auto st = handOver(socketPath, paths); !st) return std::unexpected(st.error());
  return Role::handedOver;
}

tess::Status SingleInstance::listen(const QString& socketPath) {
  QLocalServer::removeServer(socketPath);  // left by an instance that died; we hold the lock
  if (!m_server.listen(socketPath)) {
    return tess::fail(tess::errorf("cannot listen on %q: %s", socketPath.toStdString(),
                                   m_server.errorString().toStdString()));
  }
  return {};
}

tess::Status SingleInstance::handOver(const QString& socketPath, const QStringList& paths) {
  QJsonArray list;
  for (const QString& p : paths) list.append(QFileInfo(p).absoluteFilePath());
  const QByteArray msg =
      QJsonDocument(QJsonObject{{"open", list}}).toJson(QJsonDocument::Compact) + '\n';
  // The running instance may have the lock and not yet listen: try until the deadline.
  QDeadlineTimer deadline(m_opts.handOverTimeout);
  QString lastError;
  while (!deadline.hasExpired()) {
    QLocalSocket s;
    s.connectToServer(socketPath);
    if (s.waitForConnected(static_cast<int>(std::max<qint64>(1, deadline.remainingTime())))) {
      s.write(msg);
      if (s.waitForBytesWritten(static_cast<int>(std::max<qint64>(1, deadline.remainingTime())))) {
        while (!s.canReadLine() && s.waitForReadyRead(static_cast<int>(
                                       std::max<qint64>(1, deadline.remainingTime())))) {
        }
        if (s.readLine().trimmed() == "ok") return {};
      }
      lastError = s.errorString();
    } else {
      lastError = s.errorString();
    }
    QThread::msleep(50);
  }
  return tess::fail(
      tess::errorf("the running instance did not answer: %s", lastError.toStdString()));
}

void SingleInstance::serve(QLocalSocket* s) {
  s->setParent(this);
  s->setReadBufferSize(kMaxMessage);
  connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
  connect(s, &QLocalSocket::readyRead, s, [this, s] {
    if (!s->canReadLine()) {
      if (s->bytesAvailable() >= kMaxMessage) s->abort();
      return;
    }
    const auto doc = QJsonDocument::fromJson(s->readLine());
    s->write("ok\n");
    s->disconnectFromServer();
    QStringList paths;
    for (const auto& v : doc.object().value("open").toArray()) {
      if (v.isString() && QFileInfo(v.toString()).isAbsolute()) paths << v.toString();
    }
    if (paths.isEmpty()) {
      emit reopenRequested();
    } else {
      emit filesOpened(paths);
    }
  });
}

}  // namespace tessivo::desktop
