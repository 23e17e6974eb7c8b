/*
 * Draws a filled circle and a thin progress bar in colours the widgets ask of the theme host at
 * each paint, so a theme change needs no more than the repaint followTheme connects. The bar
 * leaves value and range to QProgressBar and replaces its drawing and size hints.
 */
#include "ui/kit/indicators.hpp"

#include <QPainter>
#include <algorithm>

#include "ui/kit/paint.hpp"

namespace tessivo::ui {

Dot::Dot(ThemeHost& host, float size, Ink color, QWidget* parent)
    : QWidget(parent), m_host(host), m_color(color) {
  setFixedSize(px(size), px(size));
  followTheme(this, host);
}

void Dot::setColor(Ink color) {
  m_color = color;
  update();
}

void Dot::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(m_host.color(m_color));
  p.drawEllipse(QRectF(rect()));
}

ProgressBar::ProgressBar(ThemeHost& host, const QString& id, float thickness, QWidget* parent)
    : QProgressBar(parent), m_host(host), m_thickness(thickness) {
  setObjectName(id);
  setRange(0, 100);
  setValue(0);
  setTextVisible(false);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  followTheme(this, host);
}

QSize ProgressBar::sizeHint() const { return QSize(120, px(m_thickness)); }
QSize ProgressBar::minimumSizeHint() const { return QSize(0, px(m_thickness)); }

void ProgressBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QRectF r = rect();
  paintShape(p, r, r.height() / 2, m_host.color(Role::SurfacePressed), {}, 0);
  // Keeps the division below valid when minimum equals maximum. A value below the minimum, such as
  // the one reset() leaves, clamps to 0 and shows the bare track.
  const int span = std::max(1, maximum() - minimum());
  const qreal share = std::clamp(qreal(value() - minimum()) / span, 0.0, 1.0);
  if (share > 0) {
    // At least a dot, so that 1 % is visible.
    const qreal w = std::max(r.height(), r.width() * share);
    // On a bar 200 wide and 6 high, 1 % would be 2 wide; it becomes 6, a full circle.
    paintShape(p, QRectF(r.left(), r.top(), w, r.height()), r.height() / 2,
               m_host.color(Role::AccentFill), {}, 0);
  }
}

}  // namespace tessivo::ui
