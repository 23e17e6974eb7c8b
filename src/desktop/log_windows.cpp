#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QtGlobal>
#include <mutex>

#include "desktop/log.hpp"
#include "tess/product.hpp"

namespace tessivo::desktop {
namespace {

constexpr qint64 kLogLimit = 1 << 20;

std::mutex fileMu;
QFile* logFile = nullptr;  // lives for the run: messages come until the very end
QtMessageHandler previous = nullptr;

void toFile(QtMsgType type, const QMessageLogContext& ctx, const QString& msg) {
  {
    std::lock_guard lock(fileMu);
    if (logFile) {
      const QString line =
          QDateTime::currentDateTime().toString(Qt::ISODateWithMs) + ' ' + msg + '\n';
      logFile->write(line.toUtf8());
      logFile->flush();
    }
  }
  if (previous) previous(type, ctx, msg);
}

}  // namespace

void openPlatformLog() {
  const QString base = qEnvironmentVariable("LOCALAPPDATA");
  if (base.isEmpty()) return;
  const QString dir = QDir(base).filePath(QString::fromLatin1(tess::kProductID));
  if (!QDir().mkpath(dir)) return;
  auto* f = new QFile(QDir(dir).filePath("tessivo.log"));
  const bool fresh = f->size() > kLogLimit;
  if (!f->open(QIODevice::WriteOnly | (fresh ? QIODevice::Truncate : QIODevice::Append))) {
    delete f;
    return;
  }
  {
    std::lock_guard lock(fileMu);
    logFile = f;
  }
  previous = qInstallMessageHandler(toFile);
}

}  // namespace tessivo::desktop
