// Where the Lucide glyphs come from: drawn from their SVG files where Qt SVG exists
// (every system but Windows), or the images that tessivo-iconmasks drew from the same
// files at build time (Windows, whose Qt is built without the SVG module).
#pragma once

#include <QImage>

namespace tessivo::ui {

// The glyph of the icon whose lucide-static file stem is file, black on transparent at
// px x px (ARGB32 premultiplied); null if the resource is missing.
QImage iconMask(const char* file, int px);

}  // namespace tessivo::ui
