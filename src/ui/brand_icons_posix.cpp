#include <QFile>

#include "ui/artwork/artwork.hpp"
#include "ui/brand_icons_mask.hpp"

namespace tessivo::ui {

QImage iconMask(const char* file, int px) {
  QFile f(QStringLiteral(":/lucide/%1.svg").arg(QLatin1String(file)));
  if (!f.open(QIODevice::ReadOnly)) return {};
  return artwork::glyphMask(f.readAll(), px);
}

}  // namespace tessivo::ui
