/*
 * Holds the drawing and button wiring the kit's widgets share. Fills and borders both go through
 * roundedPath, which keeps strokes inside the given rectangle and caps the radius.
 */
#include "ui/kit/paint.hpp"

#include <algorithm>
#include <cmath>

namespace tessivo::ui {

// Alpha is written on the 0 to 255 scale that Qt style sheets accept, not as a fraction.
QString css(const QColor& c) {
  return QStringLiteral("rgba(%1,%2,%3,%4)")
      .arg(c.red())
      .arg(c.green())
      .arg(c.blue())
      .arg(c.alpha());
}

int px(float points) { return int(std::lround(points)); }

QPainterPath roundedPath(const QRectF& r, qreal radius, qreal strokeWidth) {
  const QRectF in =
      r.adjusted(strokeWidth / 2, strokeWidth / 2, -strokeWidth / 2, -strokeWidth / 2);
  // A radius of 99 on a rectangle 20 high becomes 10, or 9.5 with a stroke of 1, which makes a
  // capsule.
  const qreal cap = std::min(in.width(), in.height()) / 2;
  QPainterPath path;
  path.addRoundedRect(in, std::min<qreal>(radius, cap), std::min<qreal>(radius, cap));
  return path;
}

void paintShape(QPainter& p, const QRectF& r, qreal radius, const QColor& fill,
                const QColor& border, qreal borderWidth, bool dashed) {
  p.setRenderHint(QPainter::Antialiasing);
  if (fill.isValid() && fill.alpha() > 0) p.fillPath(roundedPath(r, radius), fill);
  if (borderWidth > 0 && border.isValid() && border.alpha() > 0) {
    QPen pen(border, borderWidth);
    if (dashed) pen.setDashPattern({4, 3});
    p.strokePath(roundedPath(r, radius, borderWidth), pen);
  }
}

// The order decides: a disabled button shows no overlay even under the mouse, and pressed wins
// over hovered.
QColor stateOverlay(const ThemeHost& host, const QAbstractButton& b) {
  if (!b.isEnabled()) return QColor(0, 0, 0, 0);
  if (b.isDown()) return host.color(Role::SurfacePressed);
  if (b.underMouse()) return host.color(Role::SurfaceHover);
  return QColor(0, 0, 0, 0);
}

// True means the key is used up and the caller must not pass it on; that holds for a disabled
// button too, which just isn't clicked.
bool pressOnReturn(QAbstractButton* b, QKeyEvent* e) {
  if (e->key() != Qt::Key_Return && e->key() != Qt::Key_Enter) return false;
  if (b->isEnabled()) b->animateClick();
  e->accept();
  return true;
}

void setupPressable(QAbstractButton* b, const QString& id, const QString& label) {
  b->setObjectName(id);
  b->setAccessibleName(label.isEmpty() ? id : label);
  b->setFocusPolicy(Qt::StrongFocus);
  b->setAttribute(Qt::WA_Hover);
  b->setCursor(Qt::PointingHandCursor);
}

}  // namespace tessivo::ui
