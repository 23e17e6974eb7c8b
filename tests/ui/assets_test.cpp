#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QPainter>
#include <QtEndian>

#include "ui/artwork/artwork.hpp"
#include "ui/brand_icons.hpp"

namespace tessivo::ui {
namespace {

TEST(Icons, EveryNamedIconRendersSharpInItsColour) {
  for (int i = 0; i < kIconCount; ++i) {
    const Icon icon = Icon(i);
    SCOPED_TRACE(std::string(iconName(icon)));
    EXPECT_EQ(iconNamed(iconName(icon)), icon);
    // Rasterised at the device's pixel size, not scaled up from the nominal one.
    const QPixmap pm = iconPixmap(icon, QColor(0xF2, 0x5C, 0x33), 18, 2.0);
    ASSERT_FALSE(pm.isNull());
    EXPECT_EQ(pm.size(), QSize(36, 36));
    EXPECT_EQ(pm.devicePixelRatio(), 2.0);
    const QImage img = pm.toImage().convertToFormat(QImage::Format_ARGB32);
    int opaque = 0;
    for (int y = 0; y < img.height(); ++y) {
      for (int x = 0; x < img.width(); ++x) {
        const QColor c = img.pixelColor(x, y);
        if (c.alpha() == 255) {
          ++opaque;
          EXPECT_EQ(c.rgb(), QColor(0xF2, 0x5C, 0x33).rgb());
        }
      }
    }
    EXPECT_GT(opaque, 20);  // a 2 px stroke at 2x leaves solid pixels in every icon
  }
  EXPECT_FALSE(iconNamed("Trash"));
}

TEST(Icons, TranslucentColourKeepsItsAlphaWhereStrokesOverlap) {
  // Muted text in the dark palette is #F5F2EF94; Plus crosses its two strokes.
  const QImage img = iconPixmap(Icon::Plus, QColor(0xF5, 0xF2, 0xEF, 0x94), 24, 1.0).toImage();
  int maxAlpha = 0;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) maxAlpha = std::max(maxAlpha, qAlpha(img.pixel(x, y)));
  EXPECT_EQ(maxAlpha, 0x94);
}

TEST(Icons, PaintIconDrawsAtThePaintersPixelRatio) {
  QImage target(40, 40, QImage::Format_ARGB32_Premultiplied);
  target.setDevicePixelRatio(2.0);
  target.fill(Qt::transparent);
  QPainter p(&target);
  paintIcon(p, QRectF(0, 0, 20, 20), Icon::X, Qt::black);
  p.end();
  // The X's strokes reach the corners of the 24-unit box less its 6-unit margin, drawn
  // with 2 device pixels per point: its ends sit near (10, 10) and (30, 30) in pixels.
  EXPECT_GT(qAlpha(target.pixel(10, 10)), 128);
  EXPECT_GT(qAlpha(target.pixel(29, 29)), 128);
  EXPECT_EQ(qAlpha(target.pixel(20, 4)), 0);
}

// The PNG entries of an .ico file, in directory order.
std::vector<QImage> icoImages(const QByteArray& ico) {
  std::vector<QImage> out;
  if (ico.size() < 6) return out;
  const int count = qFromLittleEndian<quint16>(ico.constData() + 4);
  for (int i = 0; i < count; ++i) {
    const char* e = ico.constData() + 6 + 16 * i;
    const quint32 size = qFromLittleEndian<quint32>(e + 8);
    const quint32 offset = qFromLittleEndian<quint32>(e + 12);
    QImage img = QImage::fromData(ico.mid(offset, size), "PNG");
    EXPECT_EQ(img.width(), e[0] ? quint8(e[0]) : 256);
    out.push_back(img.convertToFormat(QImage::Format_ARGB32));
  }
  return out;
}

QImage decoded(const QByteArray& bytes) {
  return QImage::fromData(bytes).convertToFormat(QImage::Format_ARGB32);
}

TEST(Artwork, CommittedFilesMatchTheGenerator) {
  // Fails after a change to the drawing that was not followed by scripts/artwork.
  const auto files = artwork::allAssets();
  ASSERT_EQ(files.size(),
            std::size(artwork::kHicolorSizes) + 5 + 2 * std::size(artwork::kSmallTraySizes));
  for (const auto& f : files) {
    SCOPED_TRACE(f.path.toStdString());
    QFile committed(QStringLiteral(TESS_ASSETS_DIR "/") + f.path);
    ASSERT_TRUE(committed.open(QIODevice::ReadOnly)) << "missing: run scripts/artwork";
    const QByteArray bytes = committed.readAll();
    if (f.path.endsWith(QLatin1String(".svg"))) {
      EXPECT_EQ(bytes, f.bytes);
    } else if (f.path.endsWith(QLatin1String(".ico"))) {
      const auto want = icoImages(f.bytes), got = icoImages(bytes);
      ASSERT_EQ(got.size(), std::size(artwork::kIcoSizes));
      ASSERT_EQ(got.size(), want.size());
      for (std::size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(got[i] == want[i]) << i;
    } else {
      // Pixels, not bytes: another zlib may pack the same image differently.
      EXPECT_TRUE(decoded(bytes) == decoded(f.bytes));
    }
  }
}

TEST(Artwork, ImagesCarriedInTheProgram) {
  EXPECT_EQ(logoImage().size(), QSize(160, 160));
  const QImage light = trayImage(Appearance::Light), dark = trayImage(Appearance::Dark);
  ASSERT_EQ(light.size(), QSize(44, 44));
  ASSERT_EQ(dark.size(), QSize(44, 44));
  // The Windows tray's sizes are drawn for themselves; others scale the 44 px image.
  for (int px : {16, 20, 24, 32}) {
    EXPECT_EQ(trayImage(Appearance::Dark, px).size(), QSize(px, px)) << px;
    EXPECT_EQ(trayImage(Appearance::Light, px).size(), QSize(px, px)) << px;
  }
  EXPECT_EQ(trayImage(Appearance::Dark, 22).size(), QSize(44, 44));
  // A dark glyph for the light tray, a light one for the dark tray, each on a clear ground.
  const auto meanLightness = [](const QImage& img) {
    long sum = 0, n = 0;
    for (int y = 0; y < img.height(); ++y) {
      for (int x = 0; x < img.width(); ++x) {
        const QColor c = img.pixelColor(x, y);
        if (c.alpha() == 255) sum += c.lightness(), ++n;
      }
    }
    return n ? sum / n : -1;
  };
  EXPECT_LT(meanLightness(light), 60);
  EXPECT_GT(meanLightness(dark), 200);
  EXPECT_EQ(qAlpha(light.pixel(0, 0)), 0);
  EXPECT_EQ(qAlpha(light.pixel(43, 0)), 0);

  // The one-image tray icon: the dot in the top right, parted from the glyph by a clear
  // ring; the glyph's solid tiles stay.
  for (int px : {32, 64}) {
    SCOPED_TRACE(px);
    const QImage t = trayIconImage(Appearance::Light, QColor(0x28, 0xCD, 0x41), px)
                         .convertToFormat(QImage::Format_ARGB32);
    const int d = int(px * 0.3);
    EXPECT_EQ(t.pixelColor(px - d / 2 - 1, d / 2), QColor(0x28, 0xCD, 0x41));
    EXPECT_EQ(qAlpha(t.pixel(int(px * 0.665), int(px * 0.15))), 0);      // the ring, over the arc
    EXPECT_GT(qAlpha(t.pixel(px / 4, px / 4)), 200);                     // top-left tile
    EXPECT_LT(QColor(t.pixel(px * 3 / 4, px * 3 / 4)).lightness(), 60);  // bottom-right tile
  }

  const QIcon app = applicationIcon();
  for (int s : artwork::kHicolorSizes) {
    SCOPED_TRACE(s);
    EXPECT_TRUE(app.availableSizes().contains(QSize(s, s)));
  }
}

}  // namespace
}  // namespace tessivo::ui
