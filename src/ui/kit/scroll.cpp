/*
 * Implements a scroll area that is either a sideways strip with faded edges or a vertical list
 * with a thin bar. Both modes are driven by the scroll bars' signals: in a strip, changes of range
 * or value place and show the two fades, and in a list a change of range recomputes the content's
 * right margin. The orientation is fixed at construction, and the fades exist only in a strip, so
 * code that touches them checks for null. Colours of the bar sit in a style sheet that is rebuilt
 * on theme changes.
 */
#include "ui/kit/scroll.hpp"

#include <QApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>
#include <algorithm>

#include "ui/kit/focus.hpp"
#include "ui/kit/paint.hpp"

namespace tessivo::ui {

namespace {

constexpr int kFadeWidth = 28;
constexpr int kBarWidth = 6;

// The ground colour fading to nothing across the edge of a strip whose content goes on.
class EdgeFade final : public QWidget {
 public:
  EdgeFade(ThemeHost& host, const Role& ground, bool atStart, QWidget* parent)
      : QWidget(parent), m_host(host), m_ground(ground), m_atStart(atStart) {
    // The fades lie over the strip's ends, so clicks must pass through to the controls beneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    followTheme(this, host);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    QColor solid = m_host.color(m_ground), clear = solid;
    clear.setAlpha(0);
    QLinearGradient g(rect().topLeft(), rect().topRight());
    // The solid end lies at the view's outer edge: left for the start fade, right for the other.
    g.setColorAt(0, m_atStart ? solid : clear);
    g.setColorAt(1, m_atStart ? clear : solid);
    p.fillRect(rect(), g);
  }

 private:
  ThemeHost& m_host;
  // Refers to the view's own m_ground, so after setFadeInto a plain update() paints the new
  // colour.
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
  // A bar that is off still keeps its range and value, which wheelEvent and placeFades rely on.
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(horizontal ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
  setSizePolicy(horizontal ? QSizePolicy::Expanding : QSizePolicy::Preferred,
                horizontal ? QSizePolicy::Fixed : QSizePolicy::Expanding);
  auto* inner = new QWidget;
  inner->setAutoFillBackground(false);
  setWidget(inner);
  viewport()->setAutoFillBackground(false);
  setAutoFillBackground(false);
  restyle();
  connect(&host, &ThemeHost::changed, this, &ScrollView::restyle);
  if (horizontal) {
    // Children of the view rather than of its content, so they stay put while the content scrolls.
    m_fadeStart = new EdgeFade(host, m_ground, true, this);
    m_fadeEnd = new EdgeFade(host, m_ground, false, this);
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

void ScrollView::setBarInset(float vertical) {
  m_barInset = px(vertical);
  restyle();
}

void ScrollView::applyGutter() {
  if (m_orientation != Qt::Vertical) return;
  const bool bar = verticalScrollBar()->maximum() > 0;
  // The bar takes its width out of the viewport; the gutter gives it back.
  const int right = std::max(0, m_gutter - (bar ? kBarWidth : 0));
  // With a gutter of 10 the margin is 10 without the bar and 4 beside it, so the content loses 10
  // either way. A gutter below the bar's 6 gives a margin of 0 while the bar shows. The content
  // widget's other margins are reset to 0 here.
  if (widget()->contentsMargins().right() != right) widget()->setContentsMargins(0, 0, right, 0);
}

void ScrollView::placeFades() {
  if (!m_fadeStart) return;
  const QScrollBar* bar = horizontalScrollBar();
  const QRect v = viewport()->geometry();
  // At most a third of the view, so the two fades never meet: a view 60 wide gets fades of 20, not
  // 28.
  const int w = std::min(kFadeWidth, v.width() / 3);
  m_fadeStart->setGeometry(v.left(), v.top(), w, v.height());
  // QRect::right() is the last column inside the rectangle, hence the + 1.
  m_fadeEnd->setGeometry(v.right() + 1 - w, v.top(), w, v.height());
  // Each fade shows only while there is content left to reach on its side; with nothing to scroll,
  // both are hidden.
  m_fadeStart->setVisible(bar->value() > bar->minimum());
  m_fadeEnd->setVisible(bar->value() < bar->maximum());
  m_fadeStart->raise();
  m_fadeEnd->raise();
}

void ScrollView::resizeEvent(QResizeEvent* e) {
  QScrollArea::resizeEvent(e);
  // A resize can move the right edge without changing the bar's range or value, so the signals
  // alone would not be enough.
  placeFades();
}

bool ScrollView::focusNextPrevChild(bool next) {
  // Calls QWidget's version by name to skip QScrollArea's own scrolling. Focus may also land
  // outside the content, and then this view stays where it is.
  if (!QWidget::focusNextPrevChild(next)) return false;
  if (QWidget* f = QApplication::focusWidget(); f && widget()->isAncestorOf(f)) scrollIntoView(f);
  return true;
}

void ScrollView::wheelEvent(QWheelEvent* e) {
  // A strip scrolls sideways with an ordinary wheel as with a sideways swipe.
  if (m_orientation == Qt::Horizontal) {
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
  return QSize(c.width() + kBarWidth, c.height());
}

// A strip may shrink to no width but keeps its content's full height; a list may shrink to no
// height but keeps its content's minimum width.
QSize ScrollView::minimumSizeHint() const {
  const QSize c = widget()->minimumSizeHint();
  return m_orientation == Qt::Horizontal ? QSize(0, widget()->sizeHint().height())
                                         : QSize(c.width(), 0);
}

// Runs again after setBarInset as well, since the inset is part of the text. Each arg() fills the
// lowest marker left, so the calls must stay in the order colour, bar width, inset. The handle's
// 3px radius is half of kBarWidth and has to change with it.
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
