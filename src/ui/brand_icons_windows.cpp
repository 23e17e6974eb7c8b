#include <QString>
#include <algorithm>

#include "ui/brand_icons_mask.hpp"

namespace tessivo::ui {

// The build draws every whole size from TESS_ICON_MASK_MIN to TESS_ICON_MASK_MAX px
// (src/ui/CMakeLists.txt), which covers the screens' icon sizes at every scale up to
// 300 %; a size outside is scaled from the nearest.
QImage iconMask(const char* file, int px) {
  const int drawn = std::clamp(px, TESS_ICON_MASK_MIN, TESS_ICON_MASK_MAX);
  QImage img(QStringLiteral(":/lucide/%1-%2.png").arg(QLatin1String(file)).arg(drawn));
  if (img.isNull()) return {};
  img = img.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  if (drawn != px) img = img.scaled(px, px, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  return img;
}

}  // namespace tessivo::ui
