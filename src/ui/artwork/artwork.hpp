// The program's own artwork, drawn from one geometry: a mosaic of four rounded tiles in
// which one diagonal pair is solid and the other faint, two devices and the path between
// them. Each raster size gets its own SVG with the tiles on whole pixels, so the mark
// stays crisp down to 16 px.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>
#include <vector>

#include "ui/brand.hpp"

namespace tessivo::ui::artwork {

// The application icon for a square of size px: the mark in white on the accent squircle.
QByteArray appIconSvg(int size);
// The tray glyph for a square of size px, in the text colour of the appearance whose
// tray it sits in, on a transparent ground.
QByteArray trayGlyphSvg(int size, Appearance appearance);

// svg rasterised at size x size px.
QImage rasterize(const QByteArray& svg, int size);

// A Lucide icon's SVG as a black glyph on a transparent ground, px x px (premultiplied):
// the colour goes on afterwards, so translucent colours do not darken where strokes
// overlap. Builds without Qt SVG carry these images, made by tessivo-iconmasks.
QImage glyphMask(QByteArray svg, int px);

// An .ico file holding the given square images as PNG entries (at most 256 px each).
QByteArray icoFile(const std::vector<QImage>& images);

inline constexpr int kHicolorSizes[] = {16, 22, 24, 32, 48, 64, 128, 256, 512};
inline constexpr int kIcoSizes[] = {16, 24, 32, 48, 64, 128, 256};
inline constexpr int kTraySize = 44;
// The sizes the Windows tray asks for at 100 % to 200 % scaling, drawn for each size so
// that the tiles land on whole pixels instead of being scaled down from 44.
inline constexpr int kSmallTraySizes[] = {16, 20, 24, 32};
inline constexpr int kLogoSize = 160;

struct OutputFile {
  QString path;  // relative to the assets folder
  QByteArray bytes;
};
// Every file of the assets folder, in a fixed order.
std::vector<OutputFile> allAssets();

}  // namespace tessivo::ui::artwork
