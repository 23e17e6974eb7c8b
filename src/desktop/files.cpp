#include "desktop/files.hpp"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QStandardPaths>
#include <QUrl>

#include "desktop/log.hpp"

namespace tessivo::desktop {
namespace {

// A folder goes to the file manager, or to the program that opens folders when that is
// not Tessivo; there is no fallback beyond, since any other way could end in Tessivo.
void openFolder(const QString& dir) {
  if (filesnative::showFolder(dir)) return;
  filesnative::openUnlessOwn(dir, QStringLiteral("inode/directory"), [dir](bool ok) {
    if (!ok) logOnce("open-folder", QString("no file manager to open %1").arg(dir));
  });
}

// Where the next file dialog starts: the folder of the last pick in this run, else home.
QString& lastPickFolder() {
  static QString folder;
  return folder;
}

}  // namespace

bool isOwnDesktopEntry(const QString& desktopId) {
  const QString id = desktopId.trimmed();
  return id.startsWith(QStringLiteral("io.tessivo."), Qt::CaseInsensitive) ||
         id.compare(QStringLiteral("tessivo.desktop"), Qt::CaseInsensitive) == 0;
}

void revealInFileManager(const QString& path) {
  const QFileInfo info(path);
  if (info.isDir()) return openFolder(info.absoluteFilePath());
  if (filesnative::showSelected(info.absoluteFilePath())) return;
  openFolder(info.absolutePath());
}

void openWithSystem(const QString& path) {
  const QFileInfo info(path);
  const QString abs = info.absoluteFilePath();
  if (info.isDir()) return openFolder(abs);
  const QString mime = QMimeDatabase().mimeTypeForFile(info).name();
  filesnative::openUnlessOwn(abs, mime, [abs](bool ok) {
    if (!ok) revealInFileManager(abs);
  });
}

QString imageNameFilter() {
  return QStringLiteral(
      "Images (*.png *.jpg *.jpeg *.gif *.webp *.heic *.heif *.bmp *.tif *.tiff)");
}

QString pickStartFolder() {
  const QString last = lastPickFolder();
  if (!last.isEmpty() && QFileInfo(last).isDir()) return last;
  return QDir::homePath();
}

void pickPaths(QWidget* parent, PickKind kind, int max, std::function<void(QStringList)> done) {
  auto* dlg = new QFileDialog(parent);
  dlg->setAttribute(Qt::WA_DeleteOnClose);
  dlg->setFileMode(QFileDialog::ExistingFiles);
  dlg->setDirectory(pickStartFolder());
  if (kind == PickKind::images) dlg->setNameFilter(imageNameFilter());
  QObject::connect(dlg, &QFileDialog::finished, dlg, [dlg, max, done = std::move(done)](int r) {
    QStringList picked = r == QDialog::Accepted ? dlg->selectedFiles() : QStringList();
    if (!picked.isEmpty()) lastPickFolder() = QFileInfo(picked.front()).absolutePath();
    if (max >= 0 && picked.size() > max) picked = picked.mid(0, max);
    done(picked);
  });
  dlg->open();
}

}  // namespace tessivo::desktop
