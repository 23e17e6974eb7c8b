// The system clipboard through Qt: a change counter, files as text/uri-list, images as
// PNG, every format as raw bytes, and the markers password managers put beside a secret.
// UI thread only.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QClipboard;
class QMimeData;

namespace tessivo::desktop {

// The formats a password manager sets beside content it wants kept out of history
// and sync. Linux: x-kde-passwordManagerHint = "secret". Windows: the registered formats
// "ExcludeClipboardContentFromMonitorProcessing", "Clipboard Viewer Ignore", and
// "CanIncludeInClipboardHistory" holding 0.
inline constexpr char kPasswordHintFormat[] = "x-kde-passwordManagerHint";

// A clipboard reached without the keyboard focus, for sessions where Qt's clipboard
// sees only what is copied while our window is in front (Wayland). It keeps the last
// content it read or wrote, so the readers answer at once.
class backgroundClipboard : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  // The current content; never null, empty when the clipboard is.
  virtual const QMimeData* data() const = 0;
  // Makes d (taken) the clipboard's content; data() is d at once.
  virtual void set(QMimeData* d) = 0;
  // The protocol it speaks, for the log ("ext-data-control-v1" ...).
  virtual QString protocolName() const = 0;

 signals:
  // The content changed: another program's copy, or ours.
  void changed();
};

// Whether clipboard sync works while the program is in the background.
enum class backgroundSync {
  always,       // the system's clipboard is visible to every program (X11, Windows)
  dataControl,  // Wayland, through the compositor's data-control protocol
  focusOnly,    // Wayland without data-control: copies are seen only while focused
};

class DesktopClipboard : public QObject {
  Q_OBJECT
 public:
  // cb defaults to the application's clipboard.
  explicit DesktopClipboard(QClipboard* cb = nullptr, QObject* parent = nullptr);
  ~DesktopClipboard() override;

  // The change count: the system's own sequence number where it has one (Windows),
  // else how often Qt reported a change of the clipboard in this run. Our own writes
  // count at once, so the count read right after a write reflects it.
  std::int64_t changeCount() const;

  // Local files on the clipboard as "file://" URIs, in order; empty when none.
  QStringList fileUris() const;
  // The image on the clipboard as PNG bytes: image/png as offered, any other image
  // converted. Nothing when there is no image or it cannot be encoded.
  std::optional<QByteArray> imagePng() const;
  // The plain text on the clipboard; "" when none.
  QString text() const;
  // Every format with its bytes, in the order the owner offers them.
  std::vector<std::pair<QString, QByteArray>> formats() const;
  // True when the content carries a password manager's marker.
  bool sensitive() const;

  void setText(const QString& text);
  // Places an image given in any format Qt reads (PNG bytes as they are). Fails (false,
  // clipboard untouched) when the bytes do not decode as an image.
  bool setImage(const QByteArray& bytes);
  // Puts local files on the clipboard as text/uri-list (and the GNOME and KDE forms of
  // a copied file list, which file managers paste from).
  void setFiles(const QStringList& paths);

  // Whether copies made while the program is in the background are seen.
  backgroundSync background() const { return m_sync; }

 signals:
  // The clipboard content changed (another program's copy, or ours).
  void changed();

 private:
  void onQtChanged();
  const QMimeData* data() const;
  void put(QMimeData* d);

  QClipboard* m_cb;
  std::unique_ptr<backgroundClipboard> m_bg;
  backgroundSync m_sync = backgroundSync::always;
  std::int64_t m_count = 0;
};

// Platform facts beside Qt (clipboard_linux.cpp, clipboard_windows.cpp).
namespace clipnative {
// The system's clipboard sequence number, when the platform keeps one.
std::optional<std::int64_t> changeCount();
// True when data (the current clipboard content) carries a sensitive marker.
bool sensitive(const QMimeData& data);
// The clipboard to use instead of Qt's, and whether background sync works: nothing
// with `always` where Qt's clipboard sees every copy; on Wayland the data-control
// clipboard, or nothing with `focusOnly` (said once in the log) where the compositor
// has none.
std::unique_ptr<backgroundClipboard> openBackground(backgroundSync& sync);
}  // namespace clipnative

}  // namespace tessivo::desktop
