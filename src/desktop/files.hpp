// Files and the desktop: reveal in the file manager, open with the default application,
// and the file and photo pickers. UI thread only.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>

class QWidget;

namespace tessivo::desktop {

// Shows path in the file manager: a file selected in its folder where the file manager
// can do that (org.freedesktop.FileManager1 on Linux, Explorer on Windows), else its
// folder opened; a folder is opened.
void revealInFileManager(const QString& path);

// Opens path with the application the desktop associates with its type.
bool openWithSystem(const QString& path);

enum class PickKind { files, images };

// Lets the user choose up to max existing files (images: the common image types only).
// done runs on the UI thread with the absolute paths, empty when cancelled; beyond max
// the first max are kept.
void pickPaths(QWidget* parent, PickKind kind, int max, std::function<void(QStringList)> done);

// The filter of the photo picker, as QFileDialog takes it.
QString imageNameFilter();

namespace filesnative {
// True when the platform's file manager showed path selected.
bool showSelected(const QString& path);
}  // namespace filesnative

}  // namespace tessivo::desktop
