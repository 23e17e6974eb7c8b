/*
 * Draws a set of Qt widgets in the colours and fonts of a shared ThemeHost, which they hold by
 * reference, so it must outlive them. Widgets that paint themselves look colours up in paintEvent
 * and need just a repaint when ThemeHost::changed fires; fonts and the style sheets of TextField
 * and ScrollView are stored in the widget and are set again. The button classes share helpers for
 * setup, hover tint and the Return key, and paintShape draws the rounded fills and borders. Text
 * and Button measure and paint with the same helpers, so a change to one side must keep the other
 * in step.
 */
#include "ui/view_kit.hpp"

#include <QAccessible>
#include <QApplication>
#include <QBoxLayout>
#include <QEvent>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QTextLayout>
#include <QVariantAnimation>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "ui/view_focus.hpp"

namespace tessivo::ui {

namespace {

// Name of the dynamic property that carries a widget's corner radius, so code holding a plain
// QWidget can read it without knowing the class.
constexpr const char* kFocusRadius = "tessFocusRadius";
// Set on the whole painter, so fill, icon and text of a disabled control fade together.
constexpr qreal kDisabledOpacity = 0.45;

// Repaints w, and runs refresh first when given, whenever the theme changes.
template <typename F>
void followTheme(QWidget* w, ThemeHost& host, F refresh) {
  // With w as the context object Qt drops the connection when w dies, so the captured pointer
  // cannot dangle. The refresh comes before update() so that the repaint already sees the new
  // font.
  QObject::connect(&host, &ThemeHost::changed, w, [w, refresh] {
    refresh();
    w->update();
  });
}
// For widgets that store nothing taken from the theme: a repaint is enough to pick up new colours.
void followTheme(QWidget* w, ThemeHost& host) {
  followTheme(w, host, [] {});
}

// Rounds to the nearest pixel, halves away from zero: 6.5 becomes 7.
int px(float points) { return int(std::lround(points)); }

// A rounded rectangle inside r for a stroke of width, radius capped at a capsule's.
QPainterPath roundedPath(const QRectF& r, qreal radius, qreal strokeWidth = 0) {
  // A stroke lies half on each side of its path, so the path moves in by half the width. A 1 wide
  // border on a 100 by 32 rectangle runs from 0.5 to 99.5 and its ink stays within 0 to 100.
  const QRectF in =
      r.adjusted(strokeWidth / 2, strokeWidth / 2, -strokeWidth / 2, -strokeWidth / 2);
  // The cap is taken after the inset, so a huge radius such as Chip's 999 gives a capsule: 16 for
  // a fill 32 high, 15.5 for its 1 wide border.
  const qreal cap = std::min(in.width(), in.height()) / 2;
  QPainterPath path;
  path.addRoundedRect(in, std::min<qreal>(radius, cap), std::min<qreal>(radius, cap));
  return path;
}

// The fill covers all of r and the border is stroked over its rim, inside r. Antialiasing stays
// switched on in p afterwards.
void paintShape(QPainter& p, const QRectF& r, qreal radius, const QColor& fill,
                const QColor& border, qreal borderWidth, bool dashed = false) {
  p.setRenderHint(QPainter::Antialiasing);
  // An invalid colour ({}) stands for none.
  if (fill.isValid() && fill.alpha() > 0) p.fillPath(roundedPath(r, radius), fill);
  if (borderWidth > 0 && border.isValid() && border.alpha() > 0) {
    QPen pen(border, borderWidth);
    // Qt counts dashes in pen widths, so a border 2 wide gets dashes of 8 pixels and gaps of 6.
    if (dashed) pen.setDashPattern({4, 3});
    p.strokePath(roundedPath(r, radius, borderWidth), pen);
  }
}

// The overlay a pressed or hovered element lays over its own fill.
QColor stateOverlay(const ThemeHost& host, const QAbstractButton& b) {
  // The order matters: a disabled button can still be under the mouse and must show no tint, and a
  // button held down by the mouse is usually under it too, so pressed is tested before hovered.
  if (!b.isEnabled()) return QColor(0, 0, 0, 0);
  if (b.isDown()) return host.color(Role::SurfacePressed);
  if (b.underMouse()) return host.color(Role::SurfaceHover);
  return QColor(0, 0, 0, 0);
}

// Return and Enter press a focused button as Space does.
bool pressOnReturn(QAbstractButton* b, QKeyEvent* e) {
  // Returns true when the key was taken, and callers hand other keys to the base class. Key_Enter
  // is the one on the keypad.
  if (e->key() != Qt::Key_Return && e->key() != Qt::Key_Enter) return false;
  // animateClick shows the button pressed for a moment and clicks when that ends, so clicked() has
  // not yet fired when this function returns.
  if (b->isEnabled()) b->animateClick();
  e->accept();
  return true;
}

// Common setup for the button classes, called from their constructors. The id doubles as the
// accessible name when there is no label, so that screen readers have something to say.
void setupPressable(QAbstractButton* b, const QString& id, const QString& label) {
  b->setObjectName(id);
  b->setAccessibleName(label.isEmpty() ? id : label);
  b->setFocusPolicy(Qt::StrongFocus);
  // Makes Qt repaint the button when the mouse enters or leaves; without it the tint from
  // stateOverlay could appear late or stick.
  b->setAttribute(Qt::WA_Hover);
  b->setCursor(Qt::PointingHandCursor);
}

}  // namespace

// An accessible name set earlier is kept; the id only fills an empty one.
void setElementId(QWidget* w, const QString& id) {
  w->setObjectName(id);
  if (w->accessibleName().isEmpty()) w->setAccessibleName(id);
}

// Has to be called again whenever the drawn radius changes, as Pressable::setStyle does, because
// the property is a copy of the value.
void setFocusRadius(QWidget* w, qreal radius) { w->setProperty(kFocusRadius, radius); }

// ---- Text

Text::Text(ThemeHost& host, const QString& text, TextStyle style, QWidget* parent)
    : QLabel(text, parent), m_host(host), m_style(style) {
  // Keeps QLabel from taking a string that looks like markup as rich text; paintEvent draws the
  // characters as they are.
  setTextFormat(Qt::PlainText);
  // A maxLines of 1 means one elided line, 0 means wrapping without a limit, and a larger value
  // wraps up to that many lines.
  setWordWrap(style.maxLines != 1);
  refreshFont();
  followTheme(this, host, [this] { refreshFont(); });
}

// updateGeometry() is called here as well as in event(), because a new maxLines or shrink with an
// unchanged font sends no FontChange, yet alters the size hints.
void Text::setStyle(TextStyle style) {
  m_style = style;
  setWordWrap(style.maxLines != 1);
  refreshFont();
  updateGeometry();
  update();
}

// A font that differs raises FontChange, which event() turns into a new layout request.
void Text::refreshFont() { setFont(m_host.font(m_style.size, m_style.weight)); }

bool Text::event(QEvent* e) {
  // A new text or font changes the size the layout reserves.
  if (e->type() == QEvent::FontChange) updateGeometry();
  // Wrapped text asks for the height its lines take at the width it got: not every
  // layout between it and the window passes height-for-width on.
  if (e->type() == QEvent::Resize && hasHeightForWidth()) {
    const int need = heightForWidth(width());
    if (minimumHeight() != need) setMinimumHeight(need);
  }
  return QLabel::event(e);
}

// The one place where text is broken into lines. The size hints, heightForWidth, visibleLines and
// paintEvent use it, so the height reserved fits the lines drawn. It returns at least one line.
QStringList Text::layoutLines(int width) const {
  const QFontMetricsF fm(font());
  QString t = text();
  if (m_style.maxLines == 1) {
    t.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return {fm.elidedText(t, Qt::ElideRight, width)};
  }
  // QTextLayout breaks lines only at a line separator, never at "\n" (a toast's title
  // and body), which painting would then squeeze into one line's height.
  t.replace(QLatin1Char('\n'), QChar::LineSeparator);
  // The replacement above swaps one character for one, so positions reported by the layout are
  // valid indices into t.
  QTextLayout layout(t, font());
  QTextOption opt;
  // Breaks between words where it can, and inside a word that is wider than the line by itself.
  opt.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(opt);
  QStringList lines;
  layout.beginLayout();
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    // The width must be set before the line's start and length are read, since it decides how much
    // text the line takes and where the next one begins.
    line.setLineWidth(width);
    // The last permitted line takes all the text that is left, not just its share, so that eliding
    // shows there is more. With maxLines 3 this happens when two lines are stored. simplified()
    // turns remaining line separators into spaces, keeping the rest on one row.
    if (m_style.maxLines > 0 && lines.size() == m_style.maxLines - 1) {
      QString rest = t.mid(line.textStart()).simplified();
      if (fm.horizontalAdvance(rest) > width) rest = fm.elidedText(rest, Qt::ElideRight, width);
      lines << rest;
      break;
    }
    // Trimming drops the space or line separator at the break, which would otherwise shift centred
    // or right-aligned lines.
    lines << t.mid(line.textStart(), line.textLength()).trimmed();
  }
  layout.endLayout();
  // Empty text still counts as one line, so its height does not collapse.
  if (lines.isEmpty()) lines << QString();
  return lines;
}

// The lines as painted at the current width, with ellipses in place.
QStringList Text::visibleLines() const { return layoutLines(contentsRect().width()); }

namespace {
// Rounded up to whole pixels, and used both for measuring and for stepping down the lines in
// paintEvent.
int lineHeight(const QFont& f) { return int(std::ceil(QFontMetricsF(f).lineSpacing())); }
// Width of the widest line when only newlines break the text; rounding up keeps that line from
// wrapping at its own natural width.
int naturalWidth(const QFont& f, const QString& t) {
  const QFontMetricsF fm(f);
  qreal w = 0;
  for (const QString& line : t.split(QLatin1Char('\n')))
    w = std::max(w, fm.horizontalAdvance(line));
  return int(std::ceil(w));
}
}  // namespace

QSize Text::sizeHint() const {
  const QMargins m = contentsMargins();
  const int w = naturalWidth(font(), text());
  // At the natural width just the newlines break lines, so "a\nb" without a limit gives two. The
  // floor of 1 keeps the layout width positive for empty text.
  const int lines = m_style.maxLines == 1 ? 1 : int(layoutLines(std::max(w, 1)).size());
  return QSize(w + m.left() + m.right(), lines * lineHeight(font()) + m.top() + m.bottom());
}

QSize Text::minimumSizeHint() const {
  // Like a flex item: no narrower than its text unless it may shrink, and then down to an
  // ellipsis; wrapped text narrows by wrapping.
  const QMargins m = contentsMargins();
  const int natural = naturalWidth(font(), text());
  const int ellipsis = int(std::ceil(QFontMetricsF(font()).horizontalAdvance(QChar(0x2026))));
  const bool narrows = m_style.shrink || m_style.maxLines != 1;
  // Text narrower than an ellipsis, such as a single "i", keeps its own width as the minimum.
  const int w = narrows ? std::min(natural, ellipsis) : natural;
  // One line high even when wrapping, because the width is not known here; event() raises the
  // minimum once it is.
  return QSize(w + m.left() + m.right(), lineHeight(font()) + m.top() + m.bottom());
}

bool Text::hasHeightForWidth() const { return m_style.maxLines != 1; }

// Takes the margins off before breaking lines and adds them back to the height: a width of 120
// with side margins of 10 breaks at 100, the same width paintEvent gets from contentsRect().
int Text::heightForWidth(int width) const {
  const QMargins m = contentsMargins();
  const int inner = std::max(1, width - m.left() - m.right());
  return int(layoutLines(inner).size()) * lineHeight(font()) + m.top() + m.bottom();
}

void Text::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setFont(font());
  p.setPen(m_host.color(m_style.color));
  const QRect r = contentsRect();
  const QStringList lines = layoutLines(r.width());
  const int lh = lineHeight(font());
  const int block = int(lines.size()) * lh;
  int y = r.top();
  // The lines move as one block: 40 of text in a height of 60 starts 10 down when centred and 20
  // down at the bottom. With neither flag it starts at the top.
  if (m_style.align & Qt::AlignVCenter) y += (r.height() - block) / 2;
  if (m_style.align & Qt::AlignBottom) y += r.height() - block;
  // Only the horizontal part is passed on, since the vertical part has already placed the block;
  // each line is then centred in its own row.
  const Qt::Alignment h = m_style.align & Qt::AlignHorizontal_Mask;
  for (const QString& line : lines) {
    p.drawText(QRect(r.left(), y, r.width(), lh), int(h | Qt::AlignVCenter), line);
    y += lh;
  }
}

// ---- Box and layouts

Box::Box(ThemeHost& host, BoxStyle style, QWidget* parent)
    : QWidget(parent), m_host(host), m_style(style) {
  followTheme(this, host);
}

// No layout request is needed, because the border is drawn inside the rectangle and the style
// reserves no space. Children stay clear of the border only through their layout's margins.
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
// A non-null parent gets this as its layout and so must not have one already. Qt takes margins as
// left, top, right, bottom, hence the horizontal padding first.
QBoxLayout* boxLayout(QWidget* parent, QBoxLayout::Direction dir, float gap, float padV,
                      float padH) {
  auto* l = new QBoxLayout(dir, parent);
  l->setSpacing(px(gap));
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

// ---- IconView and Dot

IconView::IconView(ThemeHost& host, Icon icon, float size, Ink color, QWidget* parent)
    : QWidget(parent), m_host(host), m_icon(icon), m_size(size), m_color(color) {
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
  // An outline would lie half outside the circle and be clipped at the widget's edge.
  p.setPen(Qt::NoPen);
  p.setBrush(m_host.color(m_color));
  p.drawEllipse(QRectF(rect()));
}

// ---- Pressable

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
  // Content is placed in a layout on the button itself, so the button's size follows that layout
  // when there is one.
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
  // Painted in three layers, so the hover tint covers the fill but leaves the border clear. Child
  // widgets are drawn on top afterwards.
  paintShape(p, r, m_style.radius, m_host.color(m_style.fill), QColor(0, 0, 0, 0), 0);
  if (m_style.hoverOverlay) paintShape(p, r, m_style.radius, stateOverlay(m_host, *this), {}, 0);
  paintShape(p, r, m_style.radius, QColor(0, 0, 0, 0), m_host.color(m_style.border),
             m_style.borderWidth);
}

// ---- Button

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
  // height() is Button's own function, not QWidget's, so it gives the intended height before any
  // layout has run: 13 is the cap for a small button 26 high.
  setFocusRadius(this, std::min<qreal>(host.cornerRadius(), height() / 2));
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  followTheme(this, host, [this] { setFont(labelFont()); });
}

// Depends on size and touch alone, not on font or text. It hides QWidget::height(), which is why
// paintEvent takes the actual height from rect().
float Button::height() const {
  if (m_size == Size::Small) return m_metrics.touch ? 32 : 26;
  return m_metrics.touch ? 42 : 32;
}

QFont Button::labelFont() const {
  const float size = m_size == Size::Small ? m_metrics.subSize : m_metrics.bodySize;
  return m_host.font(size, m_kind == Kind::Primary ? 600 : 500);
}

bool Button::event(QEvent* e) {
  // The width hint is measured with the font, so a theme that changes the font must make the
  // layout ask again.
  if (e->type() == QEvent::FontChange) updateGeometry();
  return QAbstractButton::event(e);
}

namespace {
// Shared by sizeHint and paintEvent, so the room asked for is the room used. Icons scale with the
// text: a subSize of 12 gives round(13.2), an icon of 13.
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
  // The gap counts only between an icon and text. A small button with a 13 icon and 40 of text is
  // 20 + 40 + 13 + 5 = 78 wide; with the icon alone it is 33.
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
    // A primary button swaps its solid fill instead of laying a tint over it. Disabled is tested
    // first so that hovering does not change it.
    const Role fill = !isEnabled()   ? Role::Accent
                      : isDown()     ? Role::AccentPressed
                      : underMouse() ? Role::AccentHover
                                     : Role::Accent;
    paintShape(p, r, radius, m_host.color(fill), {}, 0);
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
  // The icon keeps its room and the text gives way. At 100 wide with padding 14, an icon and gap
  // of 21 and text of 60, there are 72 available, so the text gets 51 and starts after the icon at
  // 14. At 140 wide all 60 fit and the group starts at 29.5.
  const qreal shownTextW = std::min(textW, std::max<qreal>(0, avail - iconW));
  qreal x = r.left() + std::max(bm.padH, (r.width() - iconW - shownTextW) / 2);
  if (m_icon) {
    paintIcon(p, QRectF(x, r.center().y() - bm.iconSize / 2, bm.iconSize, bm.iconSize), *m_icon,
              fg);
    x += iconW;
  }
  p.setPen(fg);
  p.setFont(font());
  // The extra 1 and 0.5 absorb rounding, so text that just fits is neither elided nor cut off.
  p.drawText(QRectF(x, r.top(), shownTextW + 1, r.height()), Qt::AlignLeft | Qt::AlignVCenter,
             fm.elidedText(text(), Qt::ElideRight, shownTextW + 0.5));
}

// ---- IconButton

IconButton::IconButton(ThemeHost& host, const QString& id, Icon icon, const QString& label,
                       float edge, float iconSize, Fill fill, QWidget* parent)
    : QAbstractButton(parent),
      m_host(host),
      m_icon(icon),
      m_edge(edge),
      m_iconSize(iconSize),
      m_fill(fill) {
  setupPressable(this, id, label);
  // The button shows no text, so the tooltip is where a sighted user can read its label.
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
  // Drawn for every fill kind: one with neither background shows just its icon until it is hovered
  // or pressed.
  paintShape(p, r, radius, stateOverlay(m_host, *this), {}, 0);
  const QRectF iconRect(r.center().x() - m_iconSize / 2, r.center().y() - m_iconSize / 2,
                        m_iconSize, m_iconSize);
  paintIcon(p, iconRect, m_icon, m_host.color(Role::Text));
}

// ---- Chip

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
  // Has to come before setSelected, because Qt ignores setChecked on a button that is not
  // checkable.
  setCheckable(true);
  // m_selected was initialised to the opposite value so that this call passes the early return and
  // applies the first style.
  setSelected(selected);
}

void Chip::setSelected(bool selected) {
  if (selected == m_selected) return;
  m_selected = selected;
  setChecked(selected);
  // The radius is just larger than any chip needs; roundedPath cuts it to half the height.
  setStyle({.fill = selected ? Role::SelectionTint : Role::Surface,
            .border = selected ? Role::Accent : Role::Border,
            .borderWidth = 1,
            .radius = 999});
}

// ---- Switch

namespace {
// The knob's diameter and travel follow from these. For touch the knob is 28 - 6 = 22 and travels
// 46 - 6 - 22 = 18; otherwise it is 16 and travels 14.
struct SwitchGeometry {
  qreal width, height, knobInset;
};
SwitchGeometry switchGeometry(bool touch) {
  return touch ? SwitchGeometry{46, 28, 3} : SwitchGeometry{34, 20, 2};
}
}  // namespace

Switch::Switch(ThemeHost& host, const uiMetrics& metrics, const QString& id, const QString& label,
               QWidget* parent)
    : QAbstractButton(parent), m_host(host), m_touch(metrics.touch) {
  setupPressable(this, id, label);
  setCheckable(true);
  const auto g = switchGeometry(m_touch);
  setFixedSize(int(g.width), int(g.height));
  setFocusRadius(this, g.height / 2);
  followTheme(this, host);
}

QSize Switch::sizeHint() const {
  const auto g = switchGeometry(m_touch);
  return QSize(int(g.width), int(g.height));
}

void Switch::keyPressEvent(QKeyEvent* e) {
  if (!pressOnReturn(this, e)) QAbstractButton::keyPressEvent(e);
}

void Switch::nextCheckState() {
  // A flip by the user slides the knob; a value set by code jumps (checkStateSet).
  const qreal from = m_knob;
  // Flips the check state, so isChecked() below gives the new value, which is where the slide
  // ends.
  QAbstractButton::nextCheckState();
  // A hidden switch has no slide to show.
  if (!isVisible()) return;
  auto* anim = new QVariantAnimation(this);
  anim->setStartValue(from);
  anim->setEndValue(isChecked() ? 1.0 : 0.0);
  anim->setDuration(140);
  anim->setEasingCurve(QEasingCurve::OutCubic);
  connect(anim, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    m_knob = v.toReal();
    update();
  });
  // The animation deletes itself when it stops; as a child of the switch it also goes if the
  // switch is destroyed in mid-slide.
  anim->start(QAbstractAnimation::DeleteWhenStopped);
}

// m_knob is the knob's position, from 0 for off to 1 for on, and paintEvent derives both the place
// and the track colour from it.
void Switch::checkStateSet() {
  m_knob = isChecked() ? 1.0 : 0.0;
  update();
}

void Switch::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  if (!isEnabled()) p.setOpacity(kDisabledOpacity);
  const QRectF r = rect();
  QColor off = m_host.color(Role::Text);
  // The off track is the text colour, mostly transparent. Alpha is blended along with the colour:
  // in dark mode, with an opaque AccentFill, it is 0.61 when the knob is halfway.
  off.setAlphaF(m_host.appearance() == Appearance::Dark ? 0.22f : 0.16f);
  const QColor on = m_host.color(Role::AccentFill);
  // The track blends from off to on as the knob travels.
  const QColor track =
      QColor::fromRgbF(float(off.redF() + (on.redF() - off.redF()) * m_knob),
                       float(off.greenF() + (on.greenF() - off.greenF()) * m_knob),
                       float(off.blueF() + (on.blueF() - off.blueF()) * m_knob),
                       float(off.alphaF() + (on.alphaF() - off.alphaF()) * m_knob));
  paintShape(p, r, r.height() / 2, track, {}, 0);
  const auto g = switchGeometry(m_touch);
  const qreal d = r.height() - 2 * g.knobInset;
  const qreal x = r.left() + g.knobInset + (r.width() - 2 * g.knobInset - d) * m_knob;
  const QRectF knob(x, r.top() + g.knobInset, d, d);
  p.setPen(Qt::NoPen);
  // A faint shadow, drawn first and shifted down so that only its lower rim shows beneath the
  // knob.
  p.setBrush(QColor(0, 0, 0, 40));
  p.drawEllipse(knob.translated(0, 0.75));
  p.setBrush(QColor(255, 255, 255));
  p.drawEllipse(knob);
}

// ---- TextField

namespace {
// Alpha is written from 0 to 255, a form Qt style sheets accept: red at alpha 128 becomes
// rgba(255,0,0,128).
QString css(const QColor& c) {
  return QStringLiteral("rgba(%1,%2,%3,%4)")
      .arg(c.red())
      .arg(c.green())
      .arg(c.blue())
      .arg(c.alpha());
}
}  // namespace

TextField::TextField(ThemeHost& host, const uiMetrics& metrics, const QString& id,
                     const QString& placeholder, QWidget* parent)
    : QLineEdit(parent), m_host(host), m_metrics(metrics) {
  setObjectName(id);
  setPlaceholderText(placeholder);
  setAccessibleName(placeholder.isEmpty() ? id : placeholder);
  setProperty("tessOwnFocusRing", true);  // the accent border is its focus mark
  setMinimumHeight(sizeHint().height());
  restyle();
  // The colours are written into a style sheet, so a repaint would show the old ones; restyle must
  // build it again.
  connect(&host, &ThemeHost::changed, this, &TextField::restyle);
}

QSize TextField::sizeHint() const {
  // The same heights as a Button that is not small, so the two line up in a row.
  return QSize(QLineEdit::sizeHint().width(), m_metrics.touch ? 42 : 32);
}

void TextField::restyle() {
  setFont(m_host.font(m_metrics.bodySize));
  // The placeholder colour is set through the palette, since the sheet below has no entry for it.
  // Starting from the current palette leaves the other roles alone.
  QPalette pal = palette();
  pal.setColor(QPalette::PlaceholderText, m_host.color(Role::MutedText));
  setPalette(pal);
  // Focus changes the border's colour but not its width, so the text does not move. %2 serves both
  // for normal and for selected text.
  setStyleSheet(QStringLiteral("QLineEdit { background: %1; color: %2; border: 1px solid %3;"
                               " border-radius: 10px; padding: 0 10px;"
                               " selection-background-color: %4; selection-color: %2; }"
                               "QLineEdit:focus { border-color: %5; }")
                    .arg(css(m_host.color(Role::Field)), css(m_host.color(Role::Text)),
                         css(m_host.color(Role::FieldBorder)), css(m_host.color(Role::Selection)),
                         css(m_host.color(Role::Accent))));
}

// ---- ProgressBar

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
// The bar may shrink to no width at all, but keeps its thickness.
QSize ProgressBar::minimumSizeHint() const { return QSize(0, px(m_thickness)); }

void ProgressBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QRectF r = rect();
  paintShape(p, r, r.height() / 2, m_host.color(Role::SurfacePressed), {}, 0);
  // Equal minimum and maximum, which Qt uses for a busy bar, would otherwise divide by zero.
  const int span = std::max(1, maximum() - minimum());
  // The clamp covers a value below the minimum, which QProgressBar holds after reset(), and draws
  // no fill for it.
  const qreal share = std::clamp(qreal(value() - minimum()) / span, 0.0, 1.0);
  if (share > 0) {
    // At least a dot, so that 1 % is visible.
    const qreal w = std::max(r.height(), r.width() * share);
    // On a bar 200 wide and 6 high, 1 % would be 2 wide and is drawn as a circle of 6; 50 % is 100
    // wide.
    paintShape(p, QRectF(r.left(), r.top(), w, r.height()), r.height() / 2,
               m_host.color(Role::AccentFill), {}, 0);
  }
}

// ---- ScrollView

namespace {

constexpr int kFadeWidth = 28;
// Goes into the style sheet as the bar's thickness and into applyGutter and sizeHint as the room
// it takes, so these must agree. The handle's radius of 3 is half of it.
constexpr int kBarWidth = 6;

// The ground colour fading to nothing across the edge of a strip whose content goes on.
class EdgeFade final : public QWidget {
 public:
  // The ground is held by reference to the view's own member, so a later setFadeInto reaches the
  // fade without a setter.
  EdgeFade(ThemeHost& host, const Role& ground, bool atStart, QWidget* parent)
      : QWidget(parent), m_host(host), m_ground(ground), m_atStart(atStart) {
    // Clicks and hovering go through to the controls under the fade.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    followTheme(this, host);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    // Both ends have the same colour and only the opacity changes, so no other hue shows in
    // between.
    QColor solid = m_host.color(m_ground), clear = solid;
    clear.setAlpha(0);
    QLinearGradient g(rect().topLeft(), rect().topRight());
    g.setColorAt(0, m_atStart ? solid : clear);
    g.setColorAt(1, m_atStart ? clear : solid);
    p.fillRect(rect(), g);
  }

 private:
  ThemeHost& m_host;
  const Role& m_ground;
  bool m_atStart;
};

}  // namespace

ScrollView::ScrollView(ThemeHost& host, Qt::Orientation orientation, QWidget* parent)
    : QScrollArea(parent), m_host(host), m_orientation(orientation) {
  setFrameShape(QFrame::NoFrame);
  setWidgetResizable(true);
  setFocusPolicy(Qt::NoFocus);  // its controls are the tab stops, not the view
  const bool horizontal = orientation == Qt::Horizontal;
  // The policy only hides the bar. It still holds the range and position, which placeFades and
  // wheelEvent use.
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(horizontal ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
  setSizePolicy(horizontal ? QSizePolicy::Expanding : QSizePolicy::Preferred,
                horizontal ? QSizePolicy::Fixed : QSizePolicy::Expanding);
  auto* inner = new QWidget;
  inner->setAutoFillBackground(false);
  // The scroll area takes ownership of inner. Content belongs in a layout on widget().
  setWidget(inner);
  viewport()->setAutoFillBackground(false);
  setAutoFillBackground(false);
  restyle();
  connect(&host, &ThemeHost::changed, this, &ScrollView::restyle);
  if (horizontal) {
    // Children of the view, not of the inner widget, so they stay at the edges while the content
    // moves.
    m_fadeStart = new EdgeFade(host, m_ground, true, this);
    m_fadeEnd = new EdgeFade(host, m_ground, false, this);
    // The range changes when the content or the view changes size, the value when the strip
    // scrolls; either can decide whether an edge has more to show.
    connect(horizontalScrollBar(), &QScrollBar::rangeChanged, this, &ScrollView::placeFades);
    connect(horizontalScrollBar(), &QScrollBar::valueChanged, this, &ScrollView::placeFades);
    placeFades();
  } else {
    connect(verticalScrollBar(), &QScrollBar::rangeChanged, this, &ScrollView::applyGutter);
  }
}

void ScrollView::setFadeInto(Role ground) {
  m_ground = ground;
  if (m_fadeStart) m_fadeStart->update();
  if (m_fadeEnd) m_fadeEnd->update();
}

void ScrollView::setGutter(float width) {
  m_gutter = px(width);
  applyGutter();
}

// The inset is a margin in the style sheet, so the sheet has to be built again.
void ScrollView::setBarInset(float vertical) {
  m_barInset = px(vertical);
  restyle();
}

void ScrollView::applyGutter() {
  if (m_orientation != Qt::Vertical) return;
  const bool bar = verticalScrollBar()->maximum() > 0;
  // The bar takes its width out of the viewport; the gutter gives it back.
  const int right = std::max(0, m_gutter - (bar ? kBarWidth : 0));
  // New margins lay the content out again, which may change the scroll range and call this
  // function once more; the comparison stops that. The other three margins of widget() are set to
  // 0.
  if (widget()->contentsMargins().right() != right) widget()->setContentsMargins(0, 0, right, 0);
}

void ScrollView::placeFades() {
  // A vertical view makes no fades, yet its resizeEvent calls this too.
  if (!m_fadeStart) return;
  const QScrollBar* bar = horizontalScrollBar();
  const QRect v = viewport()->geometry();
  // At most a third of the view each, so the two fades never meet: a view 60 wide gets fades of
  // 20.
  const int w = std::min(kFadeWidth, v.width() / 3);
  m_fadeStart->setGeometry(v.left(), v.top(), w, v.height());
  // QRect::right() is the last pixel inside, hence the 1: for a view from 0 that is 300 wide,
  // right() is 299 and the fade starts at 272.
  m_fadeEnd->setGeometry(v.right() + 1 - w, v.top(), w, v.height());
  // A fade shows only where content is hidden on its side, so both vanish when everything fits.
  m_fadeStart->setVisible(bar->value() > bar->minimum());
  m_fadeEnd->setVisible(bar->value() < bar->maximum());
  m_fadeStart->raise();
  m_fadeEnd->raise();
}

void ScrollView::resizeEvent(QResizeEvent* e) {
  // The base class goes first, because placeFades reads the viewport geometry it sets.
  QScrollArea::resizeEvent(e);
  placeFades();
}

bool ScrollView::focusNextPrevChild(bool next) {
  // Calls QWidget's version and not QScrollArea's, which would do its own scrolling to the focused
  // widget.
  if (!QWidget::focusNextPrevChild(next)) return false;
  // Tab may have moved the focus out of this view, and then there is nothing here to scroll to.
  if (QWidget* f = QApplication::focusWidget(); f && widget()->isAncestorOf(f)) scrollIntoView(f);
  return true;
}

void ScrollView::wheelEvent(QWheelEvent* e) {
  // A strip scrolls sideways with an ordinary wheel as with a sideways swipe.
  if (m_orientation == Qt::Horizontal) {
    // A scroll bar also takes the vertical turn of a wheel, so the hidden bar moves the strip
    // sideways and its valueChanged updates the fades.
    QApplication::sendEvent(horizontalScrollBar(), e);
    return;
  }
  QScrollArea::wheelEvent(e);
}

QSize ScrollView::sizeHint() const {
  // A strip is as tall as its content; a vertical list asks for its content's height
  // (and its bar's width) and takes what the layout gives.
  const QSize c = widget()->sizeHint();
  if (m_orientation == Qt::Horizontal) return c;
  // The bar's width is included even while no bar is shown, so its arrival does not squeeze the
  // content.
  return QSize(c.width() + kBarWidth, c.height());
}

QSize ScrollView::minimumSizeHint() const {
  const QSize c = widget()->minimumSizeHint();
  // The scrolling direction may shrink to 0 because the rest can be reached by scrolling; the
  // other direction cannot scroll and keeps the size the content needs.
  return m_orientation == Qt::Horizontal ? QSize(0, widget()->sizeHint().height())
                                         : QSize(c.width(), 0);
}

// The first rule reaches the inner widget but not the controls deeper inside, which keep their
// backgrounds. The handle has a minimum length of 24 so that it can still be grabbed when the
// content is very long.
void ScrollView::restyle() {
  const QString handle = css(m_host.color(Role::Scrollbar));
  setStyleSheet(
      QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"
                     "QScrollBar { background: transparent; }"
                     "QScrollBar:horizontal { height: %2px; margin: 0; }"
                     "QScrollBar:vertical { width: %2px; margin: %3px 0; }"
                     "QScrollBar::handle { background: %1; border-radius: 3px; }"
                     "QScrollBar::handle:horizontal { min-width: 24px; }"
                     "QScrollBar::handle:vertical { min-height: 24px; }"
                     "QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; }"
                     "QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }")
          .arg(handle)
          .arg(kBarWidth)
          .arg(m_barInset));
}

}  // namespace tessivo::ui
