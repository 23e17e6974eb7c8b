#include "desktop/single_instance.hpp"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "tess/fmt.hpp"

namespace tessivo::desktop {
namespace {

constexpr char kLockName[] = "io.tessivo.Tessivo.lock";

}  // namespace

tess::Result<SingleInstance::Role> SingleInstance::claim(const QStringList& paths) {
  QString dir = m_opts.dir;
  if (dir.isEmpty()) {
    auto d = defaultInstanceDir();
    if (!d) return std::unexpected(d.error());
    dir = *d;
  }
  auto lock = std::make_unique<QLockFile>(QDir(dir).filePath(kLockName));
  lock->setStaleLockTime(0);  // stale only when its process is gone
  if (lock->tryLock(0)) {
    m_lock = std::move(lock);
    if (auto st = listen(dir); !st) return std::unexpected(st.error());
    return Role::primary;
  }
  if (lock->error() != QLockFile::LockFailedError) {
    return tess::fail(tess::errorf("cannot lock %q", dir.toStdString()));
  }
  QJsonArray list;
  for (const QString& p : paths) list.append(QFileInfo(p).absoluteFilePath());
  const QByteArray msg =
      QJsonDocument(QJsonObject{{"open", list}}).toJson(QJsonDocument::Compact) + '\n';
  if (auto st = handOver(dir, msg); !st) return std::unexpected(st.error());
  return Role::handedOver;
}

void SingleInstance::deliver(const QByteArray& line) {
  const auto doc = QJsonDocument::fromJson(line);
  QStringList paths;
  for (const auto& v : doc.object().value("open").toArray()) {
    if (v.isString() && QFileInfo(v.toString()).isAbsolute()) paths << v.toString();
  }
  if (paths.isEmpty()) {
    emit reopenRequested();
  } else {
    emit filesOpened(paths);
  }
}

}  // namespace tessivo::desktop
