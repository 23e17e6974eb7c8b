#include "ui/brand_icons.hpp"

#include <QHash>
#include <QIconEngine>
#include <QPaintDevice>
#include <QPainter>
#include <array>
#include <cmath>

#include "ui/brand_icons_mask.hpp"

namespace tessivo::ui {

namespace {

struct IconFile {
  std::string_view name;  // Lucide's component name
  const char* file;       // its file in lucide-static/icons
};

constexpr std::array<IconFile, kIconCount> kIcons{{
    {"Settings", "settings"},
    {"Pause", "pause"},
    {"Images", "images"},
    {"FolderOpen", "folder-open"},
    {"ClipboardPaste", "clipboard-paste"},
    {"X", "x"},
    {"Plus", "plus"},
    {"Send", "send"},
    {"Copy", "copy"},
    {"Download", "download"},
    {"Share", "share"},
    {"Image", "image"},
    {"File", "file"},
    {"ClipboardCheck", "clipboard-check"},
    {"ArrowUpRight", "arrow-up-right"},
    {"ArrowDownLeft", "arrow-down-left"},
    {"ShieldCheck", "shield-check"},
    {"ShieldQuestion", "shield-question"},
}};

QImage render(Icon icon, const QColor& color, int px) {
  QImage img = iconMask(kIcons[std::size_t(icon)].file, px);
  if (img.isNull()) return {};
  QPainter p(&img);
  p.setCompositionMode(QPainter::CompositionMode_SourceIn);
  p.fillRect(img.rect(), color);
  return img;
}

constexpr qsizetype kCacheLimit = 512;

class LucideEngine final : public QIconEngine {
 public:
  LucideEngine(Icon icon, QColor color) : m_icon(icon), m_color(color) {}
  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
    QColor c = m_color;
    if (mode == QIcon::Disabled) c.setAlphaF(c.alphaF() * 0.4f);
    paintIcon(*painter, rect, m_icon, c);
  }
  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    return scaledPixmap(size, mode, state, 1.0);
  }
  QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State, qreal scale) override {
    QColor c = m_color;
    if (mode == QIcon::Disabled) c.setAlphaF(c.alphaF() * 0.4f);
    return iconPixmap(m_icon, c, std::min(size.width(), size.height()), scale);
  }
  QIconEngine* clone() const override { return new LucideEngine(m_icon, m_color); }

 private:
  Icon m_icon;
  QColor m_color;
};

}  // namespace

std::string_view iconName(Icon icon) { return kIcons[std::size_t(icon)].name; }

std::optional<Icon> iconNamed(std::string_view name) {
  for (std::size_t i = 0; i < kIcons.size(); ++i) {
    if (kIcons[i].name == name) return Icon(i);
  }
  return std::nullopt;
}

namespace {

// Images rather than pixmaps, so that the cache may outlive the application object.
QImage iconImage(Icon icon, const QColor& color, qreal size, qreal dpr) {
  const int px = std::max(1, int(std::lround(size * dpr)));
  const QString key = QStringLiteral("%1/%2/%3").arg(int(icon)).arg(color.rgba(), 0, 16).arg(px);
  static QHash<QString, QImage> cache;
  QImage img;
  if (auto it = cache.constFind(key); it != cache.constEnd()) {
    img = *it;
  } else {
    img = render(icon, color, px);
    if (img.isNull()) return img;
    if (cache.size() >= kCacheLimit) cache.clear();
    cache.insert(key, img);
  }
  img.setDevicePixelRatio(dpr);
  return img;
}

}  // namespace

QPixmap iconPixmap(Icon icon, const QColor& color, qreal size, qreal dpr) {
  return QPixmap::fromImage(iconImage(icon, color, size, dpr));
}

void paintIcon(QPainter& painter, const QRectF& target, Icon icon, const QColor& color) {
  const qreal size = std::min(target.width(), target.height());
  const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
  const QImage img = iconImage(icon, color, size, dpr);
  // Land on whole device pixels so the rasterised strokes stay sharp.
  const QPointF topLeft(std::round((target.center().x() - size / 2) * dpr) / dpr,
                        std::round((target.center().y() - size / 2) * dpr) / dpr);
  painter.drawImage(topLeft, img);
}

QIcon icon(Icon icon, const QColor& color) { return QIcon(new LucideEngine(icon, color)); }

QImage logoImage() { return QImage(QStringLiteral(":/tessivo/logo.png")); }

QImage trayImage(Appearance a) {
  return QImage(a == Appearance::Dark ? QStringLiteral(":/tessivo/tray-dark.png")
                                      : QStringLiteral(":/tessivo/tray-light.png"));
}

QImage trayImage(Appearance a, int px) {
  const QImage sized(
      QStringLiteral(":/tessivo/tray-%1-%2.png")
          .arg(a == Appearance::Dark ? QLatin1String("dark") : QLatin1String("light"))
          .arg(px));
  return sized.isNull() ? trayImage(a) : sized;
}

QImage trayIconImage(Appearance a, const QColor& dot, int px) {
  QImage out(px, px, QImage::Format_ARGB32_Premultiplied);
  out.fill(Qt::transparent);
  QPainter p(&out);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.drawImage(QRectF(0, 0, px, px), trayImage(a, px));
  const qreal d = std::max(4.0, px * 0.3);
  const qreal ring = std::max(1.0, px * 0.07);
  const QRectF spot(px - d, 0, d, d);
  p.setCompositionMode(QPainter::CompositionMode_Clear);
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::black);
  p.drawEllipse(spot.adjusted(-ring, -ring, ring, ring));
  p.setCompositionMode(QPainter::CompositionMode_SourceOver);
  p.setBrush(dot);
  p.drawEllipse(spot);
  return out;
}

QIcon applicationIcon() {
  QIcon i;
  for (int s : {16, 22, 24, 32, 48, 64, 128, 256, 512}) {
    i.addFile(QStringLiteral(":/tessivo/icon-%1.png").arg(s), QSize(s, s));
  }
  return i;
}

}  // namespace tessivo::ui
