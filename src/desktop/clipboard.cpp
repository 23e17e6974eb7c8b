#include "desktop/clipboard.hpp"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QUrl>

namespace tessivo::desktop {

DesktopClipboard::DesktopClipboard(QClipboard* cb, QObject* parent)
    : QObject(parent), m_cb(cb ? cb : QGuiApplication::clipboard()) {
  // A clipboard given by the caller (tests) is used as it is.
  if (!cb) m_bg = clipnative::openBackground(m_sync);
  if (m_bg) {
    // Qt's clipboard would report only what happens while we have focus, and our own
    // writes go through the background clipboard: it alone is listened to.
    connect(m_bg.get(), &backgroundClipboard::changed, this, &DesktopClipboard::onQtChanged);
    return;
  }
  connect(m_cb, &QClipboard::changed, this, [this](QClipboard::Mode mode) {
    if (mode == QClipboard::Clipboard) onQtChanged();
  });
}

DesktopClipboard::~DesktopClipboard() = default;

void DesktopClipboard::onQtChanged() {
  ++m_count;
  emit changed();
}

std::int64_t DesktopClipboard::changeCount() const {
  if (auto n = clipnative::changeCount()) return *n;
  return m_count;
}

const QMimeData* DesktopClipboard::data() const {
  return m_bg ? m_bg->data() : m_cb->mimeData(QClipboard::Clipboard);
}

void DesktopClipboard::put(QMimeData* d) {
  if (m_bg) {
    m_bg->set(d);
  } else {
    m_cb->setMimeData(d, QClipboard::Clipboard);
  }
}

QStringList DesktopClipboard::fileUris() const {
  QStringList out;
  const QMimeData* d = data();
  if (!d || !d->hasUrls()) return out;
  for (const QUrl& u : d->urls()) {
    if (u.isLocalFile()) out << u.toString(QUrl::FullyEncoded);
  }
  return out;
}

std::optional<QByteArray> DesktopClipboard::imagePng() const {
  const QMimeData* d = data();
  if (!d) return std::nullopt;
  // The owner's own PNG bytes, so that equal copies give equal content keys.
  if (d->hasFormat("image/png")) {
    QByteArray png = d->data("image/png");
    if (!png.isEmpty()) return png;
  }
  if (!d->hasImage()) return std::nullopt;
  const QImage img = qvariant_cast<QImage>(d->imageData());
  if (img.isNull()) return std::nullopt;
  QByteArray png;
  QBuffer buf(&png);
  buf.open(QIODevice::WriteOnly);
  if (!img.save(&buf, "PNG")) return std::nullopt;
  return png;
}

QString DesktopClipboard::text() const {
  const QMimeData* d = data();
  return d && d->hasText() ? d->text() : QString();
}

std::vector<std::pair<QString, QByteArray>> DesktopClipboard::formats() const {
  std::vector<std::pair<QString, QByteArray>> out;
  const QMimeData* d = data();
  if (!d) return out;
  for (const QString& f : d->formats()) out.emplace_back(f, d->data(f));
  return out;
}

bool DesktopClipboard::sensitive() const {
  const QMimeData* d = data();
  return d && clipnative::sensitive(*d);
}

void DesktopClipboard::setText(const QString& text) {
  auto* d = new QMimeData;
  d->setText(text);
  put(d);
}

bool DesktopClipboard::setImage(const QByteArray& bytes) {
  QImage img;
  if (!img.loadFromData(bytes)) return false;  // any format Qt's image plugins read
  auto* d = new QMimeData;
  // PNG bytes are offered as they are, so their key stays; another format (a received
  // JPEG or WebP) is offered as PNG, the one image type every desktop program pastes.
  if (bytes.startsWith("\x89PNG\r\n\x1a\n")) {
    d->setData("image/png", bytes);
  } else {
    QByteArray png;
    QBuffer buf(&png);
    buf.open(QIODevice::WriteOnly);
    if (!img.save(&buf, "PNG", 50)) {
      delete d;
      return false;
    }
    d->setData("image/png", png);
  }
  d->setImageData(img);
  put(d);
  return true;
}

void DesktopClipboard::setFiles(const QStringList& paths) {
  QList<QUrl> urls;
  QByteArray gnome = "copy";
  for (const QString& p : paths) {
    urls << QUrl::fromLocalFile(p);
    gnome += '\n' + urls.back().toEncoded();
  }
  auto* d = new QMimeData;
  d->setUrls(urls);
  d->setData("x-special/gnome-copied-files", gnome);
  d->setData("application/x-kde-cutselection", "0");
  put(d);
}

}  // namespace tessivo::desktop
