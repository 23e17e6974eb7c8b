/*
 * Implements a painted container, helpers that make its row and column layouts, and an icon
 * widget. The container and the icon keep their style or colour as given and have the host resolve
 * it at each paint, so setters and theme changes only need a repaint.
 */
#include "ui/kit/shapes.hpp"

#include <QBoxLayout>
#include <QPainter>

#include "ui/kit/paint.hpp"

namespace tessivo::ui {

Box::Box(ThemeHost& host, BoxStyle style, QWidget* parent)
    : QWidget(parent), m_host(host), m_style(style) {
  followTheme(this, host);
}

// Only repaints: border width and radius take no part in the layout, so children don't move when
// they change.
void Box::setStyle(BoxStyle style) {
  m_style = style;
  update();
}

void Box::paintEvent(QPaintEvent*) {
  QPainter p(this);
  paintShape(p, rect(), m_style.radius, m_host.color(m_style.fill), m_host.color(m_style.border),
             m_style.borderWidth, m_style.dashed);
}

namespace {
QBoxLayout* boxLayout(QWidget* parent, QBoxLayout::Direction dir, float gap, float padV,
                      float padH) {
  auto* l = new QBoxLayout(dir, parent);
  l->setSpacing(px(gap));
  // Qt takes left, top, right, bottom, so the horizontal padding goes first here although the
  // parameters name the vertical one first.
  l->setContentsMargins(px(padH), px(padV), px(padH), px(padV));
  return l;
}
}  // namespace

QBoxLayout* rowLayout(QWidget* parent, float gap, float padV, float padH) {
  return boxLayout(parent, QBoxLayout::LeftToRight, gap, padV, padH);
}
QBoxLayout* columnLayout(QWidget* parent, float gap, float padV, float padH) {
  return boxLayout(parent, QBoxLayout::TopToBottom, gap, padV, padH);
}

IconView::IconView(ThemeHost& host, Icon icon, float size, Ink color, QWidget* parent)
    : QWidget(parent), m_host(host), m_icon(icon), m_size(size), m_color(color) {
  // The size is set once; setIcon and setColor never alter it, so swapping an icon doesn't shift
  // its neighbours.
  setFixedSize(px(size), px(size));
  followTheme(this, host);
}

void IconView::setIcon(Icon icon) {
  m_icon = icon;
  update();
}
void IconView::setColor(Ink color) {
  m_color = color;
  update();
}
QSize IconView::sizeHint() const { return QSize(px(m_size), px(m_size)); }

void IconView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  paintIcon(p, rect(), m_icon, m_host.color(m_color));
}

}  // namespace tessivo::ui
