#include "ui/kit/buttons.hpp"

#include <QEvent>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QPainter>
#include <cmath>

#include "ui/kit/element.hpp"
#include "ui/kit/paint.hpp"
#include "ui/kit/shapes.hpp"

namespace tessivo::ui {

Pressable::Pressable(ThemeHost& host, const QString& id, const QString& label, PressableStyle style,
                     QWidget* parent)
    : QAbstractButton(parent), m_host(host), m_style(style) {
  setupPressable(this, id, label);
  setFocusRadius(this, style.radius);
  followTheme(this, host);
}

void Pressable::setStyle(PressableStyle style) {
  m_style = style;
  setFocusRadius(this, style.radius);
  update();
}

QSize Pressable::sizeHint() const {
  return layout() ? layout()->sizeHint() : QAbstractButton::sizeHint();
}
QSize Pressable::minimumSizeHint() const {
  return layout() ? layout()->minimumSize() : QAbstractButton::minimumSizeHint();
}

void Pressable::keyPressEvent(QKeyEvent* e) {
  if (!pressOnReturn(this, e)) QAbstractButton::keyPressEvent(e);
}

void Pressable::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QRectF r = rect();
  paintShape(p, r, m_style.radius, m_host.color(m_style.fill), QColor(0, 0, 0, 0), 0);
  if (m_style.hoverOverlay) paintShape(p, r, m_style.radius, stateOverlay(m_host, *this), {}, 0);
  paintShape(p, r, m_style.radius, QColor(0, 0, 0, 0), m_host.color(m_style.border),
             m_style.borderWidth);
}

Button::Button(ThemeHost& host, const uiMetrics& metrics, const QString& id, Kind kind, Size size,
               const QString& text, std::optional<Icon> icon, QWidget* parent)
    : QAbstractButton(parent),
      m_host(host),
      m_metrics(metrics),
      m_kind(kind),
      m_size(size),
      m_icon(icon) {
  setText(text);
  setupPressable(this, id, text);
  setFont(labelFont());
  setFocusRadius(this, std::min<qreal>(host.cornerRadius(), height() / 2));
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  followTheme(this, host, [this] { setFont(labelFont()); });
}

float Button::height() const {
  if (m_size == Size::Small) return m_metrics.touch ? 32 : 26;
  return m_metrics.touch ? 42 : 32;
}

QFont Button::labelFont() const {
  const float size = m_size == Size::Small ? m_metrics.subSize : m_metrics.bodySize;
  return m_host.font(size, m_kind == Kind::Primary ? 600 : 500);
}

bool Button::event(QEvent* e) {
  if (e->type() == QEvent::FontChange) updateGeometry();
  return QAbstractButton::event(e);
}

namespace {
struct ButtonMetrics {
  qreal padH, iconSize, gap;
};
ButtonMetrics buttonMetrics(Button::Size size, const uiMetrics& m) {
  if (size == Button::Size::Small) return {10, std::round(m.subSize * 1.1), 5};
  return {14, std::round(m.bodySize * 1.15), 6};
}
}  // namespace

QSize Button::sizeHint() const {
  const ButtonMetrics bm = buttonMetrics(m_size, m_metrics);
  qreal w = 2 * bm.padH + QFontMetricsF(font()).horizontalAdvance(text());
  if (m_icon) w += bm.iconSize + (text().isEmpty() ? 0 : bm.gap);
  return QSize(int(std::ceil(w)), px(height()));
}

void Button::keyPressEvent(QKeyEvent* e) {
  if (!pressOnReturn(this, e)) QAbstractButton::keyPressEvent(e);
}

void Button::paintEvent(QPaintEvent*) {
  QPainter p(this);
  if (!isEnabled()) p.setOpacity(kDisabledOpacity);
  const QRectF r = rect();
  const qreal radius = std::min<qreal>(m_host.cornerRadius(), r.height() / 2);
  QColor fg;
  if (m_kind == Kind::Primary) {
    QColor fill;
    if (m_host.appearance() == Appearance::Dark) {
      // White on the lifted dark accent is too faint for the label; the pressed accent
      // carries it, and hover and press go darker from there instead of lighter.
      fill = m_host.color(Role::AccentPressed);
      if (isEnabled() && isDown())
        fill = fill.darker(118);
      else if (isEnabled() && underMouse())
        fill = fill.darker(108);
    } else {
      fill = m_host.color(!isEnabled()   ? Role::Accent
                          : isDown()     ? Role::AccentPressed
                          : underMouse() ? Role::AccentHover
                                         : Role::Accent);
    }
    paintShape(p, r, radius, fill, {}, 0);
    fg = m_host.color(Role::TextOnAccent);
  } else {
    paintShape(p, r, radius, m_host.color(Role::Raised), {}, 0);
    paintShape(p, r, radius, stateOverlay(m_host, *this), m_host.color(Role::Border), 1);
    fg = m_host.color(Role::Text);
  }
  const ButtonMetrics bm = buttonMetrics(m_size, m_metrics);
  const QFontMetricsF fm(font());
  const qreal textW = fm.horizontalAdvance(text());
  const qreal iconW = m_icon ? bm.iconSize + (text().isEmpty() ? 0 : bm.gap) : 0;
  // Centred as one group; text elides if the layout squeezed the button.
  const qreal avail = r.width() - 2 * bm.padH;
  const qreal shownTextW = std::min(textW, std::max<qreal>(0, avail - iconW));
  qreal x = r.left() + std::max(bm.padH, (r.width() - iconW - shownTextW) / 2);
  if (m_icon) {
    paintIcon(p, QRectF(x, r.center().y() - bm.iconSize / 2, bm.iconSize, bm.iconSize), *m_icon,
              fg);
    x += iconW;
  }
  p.setPen(fg);
  p.setFont(font());
  p.drawText(QRectF(x, r.top(), shownTextW + 1, r.height()), Qt::AlignLeft | Qt::AlignVCenter,
             fm.elidedText(text(), Qt::ElideRight, shownTextW + 0.5));
}

IconButton::IconButton(ThemeHost& host, const QString& id, Icon icon, const QString& label,
                       float edge, float iconSize, Fill fill, QWidget* parent)
    : QAbstractButton(parent),
      m_host(host),
      m_icon(icon),
      m_edge(edge),
      m_iconSize(iconSize),
      m_fill(fill) {
  setupPressable(this, id, label);
  setToolTip(label);
  setFixedSize(px(edge), px(edge));
  setFocusRadius(this, edge / 2);
  followTheme(this, host);
}

QSize IconButton::sizeHint() const { return QSize(px(m_edge), px(m_edge)); }

void IconButton::keyPressEvent(QKeyEvent* e) {
  if (!pressOnReturn(this, e)) QAbstractButton::keyPressEvent(e);
}

void IconButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  if (!isEnabled()) p.setOpacity(kDisabledOpacity);
  const QRectF r = rect();
  const qreal radius = r.height() / 2;
  if (m_fill == Fill::Inset) paintShape(p, r, radius, m_host.color(Role::Inset), {}, 0);
  if (m_fill == Fill::Raised) {
    paintShape(p, r, radius, m_host.color(Role::Raised), m_host.color(Role::Border), 1);
  }
  paintShape(p, r, radius, stateOverlay(m_host, *this), {}, 0);
  const QRectF iconRect(r.center().x() - m_iconSize / 2, r.center().y() - m_iconSize / 2,
                        m_iconSize, m_iconSize);
  paintIcon(p, iconRect, m_icon, m_host.color(Role::Text));
}

Chip::Chip(ThemeHost& host, const uiMetrics& metrics, const QString& id, const QString& label,
           bool selected, Ink dotColor, QWidget* parent)
    : Pressable(host, id, label, {}, parent), m_selected(!selected) {
  auto* row = rowLayout(this, 7, metrics.pillPadV, metrics.pillPadH);
  row->setAlignment(Qt::AlignVCenter);
  m_dot = new Dot(host, 8, dotColor, this);
  m_label = new Text(host, label, {.size = metrics.bodySize, .weight = 600}, this);
  row->addWidget(m_dot, 0, Qt::AlignVCenter);
  row->addWidget(m_label, 1, Qt::AlignVCenter);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  setCheckable(true);
  setSelected(selected);
}

void Chip::setSelected(bool selected) {
  if (selected == m_selected) return;
  m_selected = selected;
  setChecked(selected);
  setStyle({.fill = selected ? Role::SelectionTint : Role::Surface,
            .border = selected ? Role::Accent : Role::Border,
            .borderWidth = 1,
            .radius = 999});
}

}  // namespace tessivo::ui
