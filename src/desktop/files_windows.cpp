#include <shlobj.h>
#include <windows.h>

#include <QDir>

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

}  // namespace tessivo::desktop::filesnative
