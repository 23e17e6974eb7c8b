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
// folder opened; a folder is opened. Never through Tessivo itself: opening a folder
// with Tessivo would send it.
void revealInFileManager(const QString& path);

// Opens path with the application the desktop associates with its type, unless that
// application is Tessivo (a stale association from an old package, or one the user
// made): then the file is shown in the file manager instead. What was done is said on
// standard error when nothing could be opened.
void openWithSystem(const QString& path);

// True when the desktop entry named (as xdg-mime answers, "io.tessivo.Tessivo.desktop")
// is one of Tessivo's own.
bool isOwnDesktopEntry(const QString& desktopId);

enum class PickKind { files, images };

// Lets the user choose up to max existing files (images: the common image types only).
// done runs on the UI thread with the absolute paths, empty when cancelled; beyond max
// the first max are kept.
void pickPaths(QWidget* parent, PickKind kind, int max, std::function<void(QStringList)> done);

// The filter of the photo picker, as QFileDialog takes it.
QString imageNameFilter();

// The folder a file dialog opens in: the one of the last pick in this run while it
// exists, else the home folder (never the process's working directory).
QString pickStartFolder();

namespace filesnative {
// True when the platform's file manager showed path selected.
bool showSelected(const QString& path);
// True when the platform's file manager was asked to open the folder at path.
bool showFolder(const QString& path);
// Opens path (of media type mime) with its default application when that is not
// Tessivo; done(false) when it was not opened. done runs on the UI thread, possibly
// later.
void openUnlessOwn(const QString& path, const QString& mime, std::function<void(bool)> done);
}  // namespace filesnative

}  // namespace tessivo::desktop
