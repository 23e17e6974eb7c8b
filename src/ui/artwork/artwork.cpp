#include "ui/artwork/artwork.hpp"

#include <QBuffer>
#include <QPainter>
#include <QSvgRenderer>
#include <QtEndian>
#include <algorithm>
#include <cmath>

namespace tessivo::ui::artwork {

namespace {

// Tiles in a square box of side w: margin, gap and tile edge in whole pixels, the gap at
// least 2 px so that the four tiles never blur into one block at 16 px.
struct Mosaic {
  int margin;
  int gap;
  int tile;
};

Mosaic mosaicFor(int w, double marginShare, double gapShare) {
  int gap = std::max(2, int(std::lround(w * gapShare)));
  int margin = int(std::lround(w * marginShare));
  int tile = (w - 2 * margin - gap) / 2;
  int rest = w - 2 * tile - gap;  // margins take what rounding left; an odd rest widens the gap
  if (rest % 2) {
    ++gap;
    --rest;
  }
  return {rest / 2, gap, tile};
}

QString num(double v) {
  const double r = std::round(v * 100) / 100;
  return QString::number(r, 'f', r == std::floor(r) ? 0 : 2);
}

QString rect(double x, double y, double w, double h, double r, const QString& fill,
             double opacity = 1.0) {
  QString s = QStringLiteral(R"(  <rect x="%1" y="%2" width="%3" height="%4" rx="%5" fill="%6")")
                  .arg(num(x), num(y), num(w), num(h), num(r), fill);
  if (opacity < 1.0) s += QStringLiteral(R"( fill-opacity="%1")").arg(num(opacity));
  return s + QStringLiteral("/>\n");
}

// Where the ring leaves the square [x0, x1]^2 widened by clearance: the angle (radians,
// y down) at which a point walking from angle a toward b along the circle first stands
// clear of it.
double clearAngle(double cx, double cy, double r, double a, double b, double x0, double x1,
                  double clearance) {
  const auto inside = [&](double t) {
    const double x = cx + r * std::cos(t), y = cy + r * std::sin(t);
    return x > x0 - clearance && x < x1 + clearance && y > x0 - clearance && y < x1 + clearance;
  };
  double lo = a, hi = b;  // inside at lo, clear at hi
  for (int i = 0; i < 40; ++i) {
    const double mid = (lo + hi) / 2;
    (inside(mid) ? lo : hi) = mid;
  }
  return hi;
}

// Two solid tiles on the falling diagonal, the two devices, and a ring through both whose
// two visible arcs run between them the way a sync mark does.
QString mark(int x0, const Mosaic& m, double radiusShare, const QString& color,
             double strokeShare) {
  const int a = x0 + m.margin, b = x0 + m.margin + m.tile + m.gap;
  const double r = m.tile * radiusShare;
  const double c = a + m.tile + m.gap / 2.0;  // centre of the mosaic
  const double ring = (m.tile + m.gap) / 2.0 * std::sqrt(2.0);
  const double stroke = std::max(1.0, m.tile * strokeShare);
  const double clearance = m.gap * 0.6 + stroke / 2;
  QString s;
  s += rect(a, a, m.tile, m.tile, r, color);
  s += rect(b, b, m.tile, m.tile, r, color);
  constexpr double kPi = 3.14159265358979323846;
  // Upper right arc from the top-left tile (-135 deg) to the bottom-right one (45 deg),
  // and its half-turn twin.
  for (double start : {-0.75 * kPi, 0.25 * kPi}) {
    const double end = start + kPi;
    const double t0 = clearAngle(c, c, ring, start, start + kPi / 2, a, a + m.tile, clearance);
    const double t1 = clearAngle(c, c, ring, end, end - kPi / 2, b, b + m.tile, clearance);
    const double u0 =
        start < 0 ? t0 : clearAngle(c, c, ring, start, start + kPi / 2, b, b + m.tile, clearance);
    const double u1 =
        start < 0 ? t1 : clearAngle(c, c, ring, end, end - kPi / 2, a, a + m.tile, clearance);
    s += QStringLiteral(
             "  <path d=\"M %1 %2 A %3 %3 0 0 1 %4 %5\" fill=\"none\" stroke=\"%6\" "
             "stroke-width=\"%7\" stroke-linecap=\"round\"/>\n")
             .arg(num(c + ring * std::cos(u0)), num(c + ring * std::sin(u0)), num(ring),
                  num(c + ring * std::cos(u1)), num(c + ring * std::sin(u1)), color, num(stroke));
  }
  return s;
}

QByteArray svgDocument(int size, const QString& body) {
  return QStringLiteral(
             "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%1\" height=\"%1\" "
             "viewBox=\"0 0 %1 %1\">\n%2</svg>\n")
      .arg(size)
      .arg(body)
      .toUtf8();
}

QByteArray pngBytes(const QImage& img) {
  QByteArray out;
  QBuffer buf(&out);
  buf.open(QIODevice::WriteOnly);
  img.save(&buf, "PNG");
  return out;
}

}  // namespace

QByteArray appIconSvg(int size) {
  // Small sizes fill the whole square; from 32 px on the squircle keeps a thin margin
  // like its neighbours in a launcher.
  const int outer = size < 32 ? 0 : int(std::lround(size / 16.0));
  const int w = size - 2 * outer;
  const Mosaic m = mosaicFor(w, 0.2, 0.08);
  QString body;
  if (size >= 32) {
    body += QStringLiteral(
        "  <defs><linearGradient id=\"bg\" x1=\"0\" y1=\"0\" x2=\"0\" y2=\"1\">"
        "<stop offset=\"0\" stop-color=\"#FF7A52\"/><stop offset=\"1\" stop-color=\"#E9491F\"/>"
        "</linearGradient></defs>\n");
  }
  body += rect(outer, outer, w, w, w * 0.225,
               size >= 32 ? QStringLiteral("url(#bg)") : QStringLiteral("#F25C33"));
  body += mark(outer, m, 0.3, QStringLiteral("#FFFFFF"), 0.34);
  return svgDocument(size, body);
}

QByteArray trayGlyphSvg(int size, Appearance appearance) {
  const Mosaic m = mosaicFor(size, 0.07, 0.1);
  // A dark glyph for a light tray and a light one for a dark tray.
  const QString color =
      appearance == Appearance::Dark ? QStringLiteral("#F5F2EF") : QStringLiteral("#1C1917");
  return svgDocument(size, mark(0, m, 0.3, color, 0.34));
}

QImage rasterize(const QByteArray& svg, int size) {
  QImage img(size, size, QImage::Format_ARGB32);
  img.fill(Qt::transparent);
  QSvgRenderer r(svg);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  r.render(&p, QRectF(0, 0, size, size));
  return img;
}

QImage glyphMask(QByteArray svg, int px) {
  svg.replace("currentColor", "#000000");
  return rasterize(svg, px).convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

QByteArray icoFile(const std::vector<QImage>& images) {
  QByteArray out;
  const auto u16 = [&out](quint16 v) {
    char b[2];
    qToLittleEndian(v, b);
    out.append(b, 2);
  };
  const auto u32 = [&out](quint32 v) {
    char b[4];
    qToLittleEndian(v, b);
    out.append(b, 4);
  };
  std::vector<QByteArray> pngs;
  for (const QImage& img : images) pngs.push_back(pngBytes(img));
  u16(0);  // reserved
  u16(1);  // icon
  u16(quint16(images.size()));
  quint32 offset = quint32(6 + 16 * images.size());
  for (std::size_t i = 0; i < images.size(); ++i) {
    const int s = images[i].width();
    out.append(char(s >= 256 ? 0 : s));  // 0 stands for 256
    out.append(char(s >= 256 ? 0 : s));
    out.append(char(0));  // no palette
    out.append(char(0));
    u16(1);   // planes
    u16(32);  // bits per pixel
    u32(quint32(pngs[i].size()));
    u32(offset);
    offset += quint32(pngs[i].size());
  }
  for (const QByteArray& png : pngs) out += png;
  return out;
}

std::vector<OutputFile> allAssets() {
  std::vector<OutputFile> files;
  for (int s : kHicolorSizes) {
    files.push_back({QStringLiteral("icons/hicolor/%1x%1/apps/tessivo.png").arg(s),
                     pngBytes(rasterize(appIconSvg(s), s))});
  }
  files.push_back({QStringLiteral("icons/hicolor/scalable/apps/tessivo.svg"), appIconSvg(512)});
  std::vector<QImage> ico;
  for (int s : kIcoSizes) ico.push_back(rasterize(appIconSvg(s), s));
  files.push_back({QStringLiteral("icons/tessivo.ico"), icoFile(ico)});
  files.push_back(
      {QStringLiteral("logo.png"), pngBytes(rasterize(appIconSvg(kLogoSize), kLogoSize))});
  files.push_back({QStringLiteral("tray-light.png"),
                   pngBytes(rasterize(trayGlyphSvg(kTraySize, Appearance::Light), kTraySize))});
  files.push_back({QStringLiteral("tray-dark.png"),
                   pngBytes(rasterize(trayGlyphSvg(kTraySize, Appearance::Dark), kTraySize))});
  for (int s : kSmallTraySizes) {
    for (auto [name, a] : {std::pair{"light", Appearance::Light}, {"dark", Appearance::Dark}}) {
      files.push_back({QStringLiteral("tray-%1-%2.png").arg(QLatin1String(name)).arg(s),
                       pngBytes(rasterize(trayGlyphSvg(s, a), s))});
    }
  }
  return files;
}

}  // namespace tessivo::ui::artwork
