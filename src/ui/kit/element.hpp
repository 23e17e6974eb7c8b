#pragma once

#include <QString>
#include <QWidget>

namespace tessivo::ui {

// The element identifier ("drop-hero", "btn-send-files") as the object name, and as the
// accessible name unless the element has a label of its own.
void setElementId(QWidget* w, const QString& id);

// The radius a focus ring follows around w (see focus.hpp); default: the theme's.
void setFocusRadius(QWidget* w, qreal radius);

}  // namespace tessivo::ui
