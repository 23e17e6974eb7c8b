#include "ui/kit/sheet.hpp"

#include <QApplication>
#include <QBoxLayout>
#include <QKeyEvent>
#include <QPainter>

#include "ui/kit/focus.hpp"
#include "ui/kit/kit.hpp"

namespace tessivo::ui {

namespace {

constexpr int kSheetMaxWidth = 440;
constexpr int kMargin = 12;
// Above a tall sheet the dimmed surface stays in sight, so the sheet reads as one laid
// over it (and no edge of the surface peeks out beside the card's corners): the top bar
// and this gap below it, or this room without a bar.
constexpr int kTopRoom = 40;
constexpr int kBarGap = 8;
constexpr qreal kRadius = 16;
constexpr int kBarRoom = 4;  // between the card's edge and the bar

// The panel: a surface card; the sheet lays it out.
class Panel final : public QWidget {
 public:
  Panel(ThemeHost& host, QWidget* parent) : QWidget(parent), m_host(host) {
    connect(&host, &ThemeHost::changed, this, qOverload<>(&QWidget::update));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(m_host.color(Role::Border), 1));
    p.setBrush(m_host.color(Role::Surface));
    p.drawRoundedRect(r, kRadius, kRadius);
  }

 private:
  ThemeHost& m_host;
};

}  // namespace

Sheet::Sheet(ThemeHost& host, QWidget* over, const QString& id, const QString& label)
    : QWidget(over), m_host(host) {
  setObjectName(id + QStringLiteral("-backdrop"));
  m_panel = new Panel(host, this);
  m_panel->setObjectName(id);
  m_panel->setAccessibleName(label);
  // The bar, while the content overflows, runs just inside the card's edge, clear of
  // its rounded corners.
  auto* col = columnLayout(m_panel, 0);
  col->setContentsMargins(kBarRoom, 0, kBarRoom, 0);
  m_scroll = new ScrollView(host, Qt::Vertical, m_panel);
  m_scroll->setBarInset(kRadius);
  col->addWidget(m_scroll);
  // A click on the panel's bare parts keeps focus in the sheet, not on the surface below.
  setFocusPolicy(Qt::ClickFocus);
  setProperty("tessOwnFocusRing", true);
  over->installEventFilter(this);
  content()->installEventFilter(this);  // content that grows re-sizes the panel
  connect(&host, &ThemeHost::changed, this, qOverload<>(&QWidget::update));
  hide();
}

QWidget* Sheet::content() const { return m_scroll->content(); }

void Sheet::setOpen(bool open) {
  // Its own state, not isVisible(): a sheet closed while its window is hidden must stay
  // closed when the window shows again.
  if (open == !isHidden()) return;
  if (open) {
    m_focusBefore = QApplication::focusWidget();
    relayout();
    show();
    raise();
    // The first control inside takes focus, so that Tab starts there.
    if (QWidget* first = firstControl()) {
      first->setFocus(Qt::PopupFocusReason);
    } else {
      setFocus(Qt::PopupFocusReason);
    }
  } else {
    hide();
    if (m_focusBefore) m_focusBefore->setFocus(Qt::PopupFocusReason);
  }
}

void Sheet::relayout() {
  QWidget* over = parentWidget();
  setGeometry(over->rect());
  const int w = std::min(kSheetMaxWidth, width() - 2 * kMargin);
  // As tall as the content wants, at most the room over the surface.
  const QLayout* l = content()->layout();
  const int want = !l                       ? 0
                   : l->hasHeightForWidth() ? l->totalHeightForWidth(w)
                                            : l->totalSizeHint().height();
  const int top = m_bar ? m_bar->mapTo(over, QPoint(0, m_bar->height())).y() + kBarGap : kTopRoom;
  const int h = std::min(std::max(want, 80), height() - kMargin - top);
  m_panel->setGeometry((width() - w) / 2, height() - kMargin - h, w, h);
}

void Sheet::keepBelow(QWidget* bar) {
  m_bar = bar;
  bar->installEventFilter(this);  // a banner above it moves it down
  if (!isHidden()) relayout();
}

bool Sheet::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize && !isHidden()) relayout();
  if (watched == m_bar && (event->type() == QEvent::Move || event->type() == QEvent::Resize) &&
      !isHidden()) {
    relayout();
  }
  if (watched == content() && event->type() == QEvent::LayoutRequest && !isHidden()) relayout();
  return QWidget::eventFilter(watched, event);
}

void Sheet::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), QColor(0, 0, 0, m_host.appearance() == Appearance::Dark ? 120 : 56));
}

void Sheet::mousePressEvent(QMouseEvent* e) {
  // Only the backdrop reaches here: the panel and its children take their own clicks.
  if (!m_panel->geometry().contains(e->position().toPoint())) emit dismissed();
}

void Sheet::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Escape) {
    emit dismissed();
    e->accept();
    return;
  }
  QWidget::keyPressEvent(e);
}

QWidget* Sheet::firstControl() const {
  const QList<QWidget*> stops = tabStops(m_panel);
  return stops.isEmpty() ? nullptr : stops.first();
}

bool Sheet::focusNextPrevChild(bool next) {
  // Tab cycles through the sheet's own controls while it is open.
  if (!focusNextTabStop(m_panel, next)) setFocus(Qt::PopupFocusReason);
  return true;
}

}  // namespace tessivo::ui
