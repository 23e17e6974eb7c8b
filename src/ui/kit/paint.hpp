// What the kit's widgets share in drawing and wiring; the screens do not use it.
#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QString>
#include <QWidget>

#include "ui/brand_host.hpp"

namespace tessivo::ui {

inline constexpr const char* kFocusRadius = "tessFocusRadius";
inline constexpr qreal kDisabledOpacity = 0.45;

// Repaints w, and runs refresh first when given, whenever the theme changes.
template <typename F>
void followTheme(QWidget* w, ThemeHost& host, F refresh) {
  QObject::connect(&host, &ThemeHost::changed, w, [w, refresh] {
    refresh();
    w->update();
  });
}
inline void followTheme(QWidget* w, ThemeHost& host) {
  followTheme(w, host, [] {});
}

int px(float points);

// A colour as a style sheet writes it.
QString css(const QColor& c);

// A rounded rectangle inside r for a stroke of width, radius capped at a capsule's.
QPainterPath roundedPath(const QRectF& r, qreal radius, qreal strokeWidth = 0);

// An invalid colour ({}) stands for none.
void paintShape(QPainter& p, const QRectF& r, qreal radius, const QColor& fill,
                const QColor& border, qreal borderWidth, bool dashed = false);

// The overlay a pressed or hovered element lays over its own fill.
QColor stateOverlay(const ThemeHost& host, const QAbstractButton& b);

// Return and Enter press a focused button as Space does.
bool pressOnReturn(QAbstractButton* b, QKeyEvent* e);

void setupPressable(QAbstractButton* b, const QString& id, const QString& label);

}  // namespace tessivo::ui
