#include "desktop/files.hpp"

#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QUrl>

namespace tessivo::desktop {

void revealInFileManager(const QString& path) {
  const QFileInfo info(path);
  if (!info.isDir() && filesnative::showSelected(info.absoluteFilePath())) return;
  QDesktopServices::openUrl(
      QUrl::fromLocalFile(info.isDir() ? info.absoluteFilePath() : info.absolutePath()));
}

bool openWithSystem(const QString& path) {
  return QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()));
}

QString imageNameFilter() {
  return QStringLiteral(
      "Images (*.png *.jpg *.jpeg *.gif *.webp *.heic *.heif *.bmp *.tif *.tiff)");
}

void pickPaths(QWidget* parent, PickKind kind, int max, std::function<void(QStringList)> done) {
  auto* dlg = new QFileDialog(parent);
  dlg->setAttribute(Qt::WA_DeleteOnClose);
  dlg->setFileMode(QFileDialog::ExistingFiles);
  if (kind == PickKind::images) dlg->setNameFilter(imageNameFilter());
  QObject::connect(dlg, &QFileDialog::finished, dlg, [dlg, max, done = std::move(done)](int r) {
    QStringList picked = r == QDialog::Accepted ? dlg->selectedFiles() : QStringList();
    if (max >= 0 && picked.size() > max) picked = picked.mid(0, max);
    done(picked);
  });
  dlg->open();
}

}  // namespace tessivo::desktop
