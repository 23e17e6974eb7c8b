#include "ui/kit/focus.hpp"

#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>

namespace tessivo::ui {

namespace {

// A ring solid enough to find at a glance, parted from the element by a line of the
// surface colour so that it reads on accent-filled controls too.
constexpr qreal kRingWidth = 3;
constexpr qreal kRingGap = 1;  // between the element's edge and the ring
constexpr qreal kDefaultRadius = 6;

}  // namespace

FocusRings* FocusRings::install(QWidget* window, ThemeHost& host) {
  return new FocusRings(window, host);
}

FocusRings::FocusRings(QWidget* window, ThemeHost& host) : QWidget(window), m_host(host) {
  setObjectName(QStringLiteral("focus-rings"));
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_NoSystemBackground);
  setFocusPolicy(Qt::NoFocus);
  setGeometry(window->rect());
  // Focus changes, and every move or resize that may carry the focused element along
  // (scrolling moves its ancestors), pass through the application object.
  qApp->installEventFilter(this);
  connect(&host, &ThemeHost::changed, this, qOverload<>(&QWidget::update));
  if (QWidget* f = window->focusWidget()) follow(f, false);
  show();
  raise();
}

bool FocusRings::isTargetOrAncestor(QObject* o) const {
  for (QWidget* w = m_target; w; w = w->parentWidget()) {
    if (w == o) return true;
  }
  return false;
}

bool FocusRings::eventFilter(QObject* watched, QEvent* event) {
  auto* window = parentWidget();
  switch (event->type()) {
    case QEvent::FocusIn: {
      auto* w = qobject_cast<QWidget*>(watched);
      if (!w || w->window() != window) break;
      // The reason alone does not tell: Qt also says Tab when it moves focus off a widget
      // being hidden. Keyboard mode starts with the key itself (below).
      if (static_cast<QFocusEvent*>(event)->reason() == Qt::MouseFocusReason) {
        m_keyboardMode = false;
      }
      follow(w, m_keyboardMode);
      break;
    }
    case QEvent::KeyPress:
      if (auto* w = qobject_cast<QWidget*>(watched); w && w->window() == window) {
        switch (static_cast<QKeyEvent*>(event)->key()) {
          case Qt::Key_Tab:
          case Qt::Key_Backtab:
          case Qt::Key_Left:
          case Qt::Key_Right:
          case Qt::Key_Up:
          case Qt::Key_Down:
            m_keyboardMode = true;  // before the focus moves, so its FocusIn rings
            break;
          default:
            break;
        }
      }
      break;
    case QEvent::FocusOut:
      if (watched == m_target) follow(nullptr, false);
      break;
    case QEvent::MouseButtonPress:
      // A click ends keyboard mode even where it moves no focus.
      if (auto* w = qobject_cast<QWidget*>(watched); w && w->window() == window) {
        m_keyboardMode = false;
        if (m_visible) {
          m_visible = false;
          update();
        }
      }
      break;
    case QEvent::Resize:
      if (watched == window) setGeometry(window->rect());
      [[fallthrough]];
    case QEvent::Move:
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::EnabledChange:
      if (m_visible && isTargetOrAncestor(watched)) update();
      if (watched != this && event->type() == QEvent::Show && qobject_cast<QWidget*>(watched) &&
          static_cast<QWidget*>(watched)->parentWidget() == window) {
        raise();  // stay above siblings shown later
      }
      break;
    default:
      break;
  }
  return QWidget::eventFilter(watched, event);
}

void FocusRings::follow(QWidget* target, bool keyboard) {
  const bool ownRing = target && target->property("tessOwnFocusRing").toBool();
  m_target = target;
  m_visible = target && keyboard && !ownRing;
  if (m_visible) raise();
  update();
}

QRectF FocusRings::ringRect() const {
  if (!m_visible || !m_target || !m_target->isVisible()) return {};
  const QPoint origin = m_target->mapTo(parentWidget(), QPoint(0, 0));
  const qreal out = kRingGap + kRingWidth;
  return QRectF(origin, m_target->size()).adjusted(-out, -out, out, out);
}

void FocusRings::paintEvent(QPaintEvent*) {
  const QRectF ring = ringRect();
  if (ring.isEmpty()) return;
  // Clip to what the ancestors show, so that a ring scrolled out of view goes with it.
  QRectF clip = rect();
  for (QWidget* w = m_target->parentWidget(); w && w != parentWidget(); w = w->parentWidget()) {
    const QPoint o = w->mapTo(parentWidget(), QPoint(0, 0));
    clip &= QRectF(o, w->size()).adjusted(-4, -4, 4, 4);
  }
  bool ok = false;
  const qreal r = m_target->property("tessFocusRadius").toReal(&ok);
  const qreal half = std::min(ring.width(), ring.height()) / 2;
  const qreal radius = std::min(half, (ok ? r : kDefaultRadius) + kRingGap + kRingWidth);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setClipRect(clip);
  // The gap and the ring as one filled band each (outer minus inner path), so that no
  // antialiased seam shows the ground between them.
  const auto band = [&](qreal from, qreal width, const QColor& color) {
    const QRectF outer = ring.adjusted(from, from, -from, -from);
    const QRectF inner = outer.adjusted(width, width, -width, -width);
    QPainterPath path;
    path.addRoundedRect(outer, radius - from, radius - from);
    path.addRoundedRect(inner, std::max<qreal>(0, radius - from - width),
                        std::max<qreal>(0, radius - from - width));
    path.setFillRule(Qt::OddEvenFill);
    p.fillPath(path, color);
  };
  band(kRingWidth, kRingGap, m_host.color(Role::Surface));
  band(0, kRingWidth, m_host.color(Role::Accent));
}

namespace {

void collectTabStops(QWidget* w, QList<QWidget*>& out) {
  for (QObject* o : w->children()) {
    auto* c = qobject_cast<QWidget*>(o);
    if (!c || c->isWindow() || c->isHidden()) continue;
    if (c->isEnabled() && (c->focusPolicy() & Qt::TabFocus) && !c->focusProxy()) out << c;
    collectTabStops(c, out);
  }
}

}  // namespace

QList<QWidget*> tabStops(QWidget* root) {
  QList<QWidget*> out;
  if (root) collectTabStops(root, out);
  return out;
}

void scrollIntoView(QWidget* w) {
  constexpr int kRoom = 8;
  for (QWidget* p = w->parentWidget(); p; p = p->parentWidget()) {
    auto* area = qobject_cast<QScrollArea*>(p);
    if (!area || !area->widget() || !area->widget()->isAncestorOf(w)) continue;
    const QRect r(w->mapTo(area->widget(), QPoint(0, 0)), w->size());
    area->ensureVisible(r.center().x(), r.center().y(), r.width() / 2 + kRoom,
                        r.height() / 2 + kRoom);
  }
}

bool focusNextTabStop(QWidget* root, bool next) {
  const QList<QWidget*> stops = tabStops(root);
  if (stops.isEmpty()) return false;
  const qsizetype at = stops.indexOf(QApplication::focusWidget());
  const qsizetype n = stops.size();
  const qsizetype to = at < 0 ? (next ? 0 : n - 1) : (at + (next ? 1 : n - 1)) % n;
  QWidget* target = stops[to];
  target->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
  scrollIntoView(target);  // also into a list that the focus enters from outside
  return true;
}

}  // namespace tessivo::ui
