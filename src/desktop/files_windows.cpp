#include <shlobj.h>
#include <windows.h>

#include <QDesktopServices>
#include <QDir>
#include <QUrl>

#include "desktop/files.hpp"

namespace tessivo::desktop::filesnative {

bool showSelected(const QString& path) {
  const std::wstring native = QDir::toNativeSeparators(path).toStdWString();
  PIDLIST_ABSOLUTE item = ILCreateFromPathW(native.c_str());
  if (!item) return false;
  const HRESULT hr = SHOpenFolderAndSelectItems(item, 0, nullptr, 0);
  ILFree(item);
  return SUCCEEDED(hr);
}

// Explorer opens folders; the installer registers no file types for Tessivo, so the
// shell's association of a file is never Tessivo's own.
bool showFolder(const QString& path) {
  return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

void openUnlessOwn(const QString& path, const QString&, std::function<void(bool)> done) {
  done(QDesktopServices::openUrl(QUrl::fromLocalFile(path)));
}

}  // namespace tessivo::desktop::filesnative
