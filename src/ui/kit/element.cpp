#include "ui/kit/element.hpp"

#include "ui/kit/paint.hpp"

namespace tessivo::ui {

void setElementId(QWidget* w, const QString& id) {
  w->setObjectName(id);
  if (w->accessibleName().isEmpty()) w->setAccessibleName(id);
}

void setFocusRadius(QWidget* w, qreal radius) { w->setProperty(kFocusRadius, radius); }

}  // namespace tessivo::ui
