/*
 * Shows short messages as cards stacked over a parent widget. ToastHost::show either restarts the
 * timer of a matching card or adds a new Toast with its own one-shot timer. A click and a timeout
 * both end in dismiss, which takes the card out of m_toasts before deleting it later. That list is
 * the one record of what is on screen, and relayout derives the host's geometry and visibility
 * from it after each change and each resize of the parent.
 */
#include "ui/kit/toast.hpp"

#include <QAccessible>
#include <QBoxLayout>
#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>

#include "ui/kit/kit.hpp"

namespace tessivo::ui {

namespace {

constexpr int kMaxWidth = 360;
constexpr int kSideMargin = 16;
// Between two cards lie 8 points below the upper one and 4 above the lower one, less these 2: 10
// in all.
constexpr int kGap = -2;    // the shadow margins already part the cards
constexpr int kShadow = 6;  // room around each toast for its soft shadow

Role toneRole(ToastTone tone) {
  switch (tone) {
    case ToastTone::Info:
      return Role::Accent;
    case ToastTone::Success:
      return Role::Success;
    case ToastTone::Warning:
      return Role::Warning;
    case ToastTone::Error:
      return Role::Danger;
  }
  return Role::Accent;
}

// One toast: a raised card with a tone dot and up to three lines of text.
class Toast final : public QWidget {
 public:
  Toast(ThemeHost& host, ToastTone tone, const QString& text, QWidget* parent)
      : QWidget(parent), m_host(host), m_tone(tone) {
    setObjectName(QStringLiteral("toast"));
    setProperty("tone", toneName(tone));
    setAccessibleName(text);
    setCursor(Qt::PointingHandCursor);
    auto* row = rowLayout(this, 10, 10 + kShadow, 14 + kShadow);
    m_dot = new Dot(host, 8, toneRole(tone), this);
    m_text = new Text(host, text, {.size = 13, .weight = 500, .maxLines = 3}, this);
    row->addWidget(m_dot, 0, Qt::AlignVCenter);
    row->addWidget(m_text, 1);
    // Colours are read in paintEvent, so a theme change needs only a repaint.
    connect(&host, &ThemeHost::changed, this, qOverload<>(&QWidget::update));
  }

  std::function<void()> onClick;

 protected:
  void mouseReleaseEvent(QMouseEvent* e) override {
    // The handler dismisses this very toast; that works from inside its own event because dismiss
    // defers the deletion.
    if (e->button() == Qt::LeftButton && onClick) onClick();
  }

  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The card sits 2 points above centre, with 4 points free above it and 8 below. The widest
    // outline (i = 6), shifted down by 2, then ends exactly at the widget's edges and is not
    // clipped.
    const QRectF card = QRectF(rect()).adjusted(kShadow, kShadow - 2, -kShadow, -kShadow - 2);
    const qreal radius = m_host.cornerRadius();
    // A soft shadow from a few widening translucent outlines.
    for (int i = kShadow; i > 0; --i) {
      QPainterPath s;
      s.addRoundedRect(card.adjusted(-i, -i + 2, i, i + 2), radius + i, radius + i);
      // The outlines overlap, so the darkness adds up towards the card: six layers at its edge,
      // one at the rim.
      p.fillPath(s, QColor(0, 0, 0, m_host.appearance() == Appearance::Dark ? 14 : 7));
    }
    QPainterPath path;
    path.addRoundedRect(card, radius, radius);
    p.fillPath(path, m_host.color(Role::Raised));
    p.strokePath(path, QPen(m_host.color(Role::Border), 1));
  }

 private:
  ThemeHost& m_host;
  ToastTone m_tone;
  Dot* m_dot;
  Text* m_text;
};

}  // namespace

QString toneName(ToastTone tone) {
  switch (tone) {
    case ToastTone::Info:
      return QStringLiteral("info");
    case ToastTone::Success:
      return QStringLiteral("success");
    case ToastTone::Warning:
      return QStringLiteral("warning");
    case ToastTone::Error:
      return QStringLiteral("error");
  }
  return {};
}

ToastHost::ToastHost(ThemeHost& host, QWidget* parent, Options options)
    : QWidget(parent), m_host(host), m_options(options) {
  setObjectName(QStringLiteral("toast-host"));
  setAttribute(Qt::WA_NoSystemBackground);
  // The parent must not be null: its resize events and its size drive the layout.
  parent->installEventFilter(this);
  relayout();
}

void ToastHost::show(ToastTone tone, const QString& text) {
  // A repeat of a toast on screen gives it its time again rather than stacking a copy.
  for (QWidget* shown : m_toasts) {
    // The accessible name holds the exact text given to the constructor, so it serves as the key
    // together with the tone.
    if (shown->property("tone").toString() == toneName(tone) && shown->accessibleName() == text) {
      shown->findChild<QTimer*>(QStringLiteral("toast-timer"))->start();
      QAccessibleEvent alert(shown, QAccessible::Alert);
      QAccessible::updateAccessibility(&alert);
      return;
    }
  }
  auto* toast = new Toast(m_host, tone, text, this);
  toast->onClick = [this, toast] { dismiss(toast); };
  m_toasts.append(toast);
  while (m_toasts.size() > m_options.maxVisible) dismiss(m_toasts.first());
  auto* timer = new QTimer(toast);
  // The name is how a repeated message finds this timer to restart it.
  timer->setObjectName(QStringLiteral("toast-timer"));
  timer->setSingleShot(true);
  timer->setInterval(m_options.duration);
  connect(timer, &QTimer::timeout, toast, [this, toast] { dismiss(toast); });
  timer->start();
  toast->show();
  relayout();
  // Qualified because show(tone, text) hides the base class's show(). It is needed each time,
  // since relayout hides the host once the last toast has gone.
  QWidget::show();
  raise();
  QAccessibleEvent alert(toast, QAccessible::Alert);
  QAccessible::updateAccessibility(&alert);
}

QList<QWidget*> ToastHost::toasts() const { return m_toasts; }

void ToastHost::dismiss(QWidget* toast) {
  // A click and the timeout can both arrive before the deferred deletion; the second finds nothing
  // to remove and stops here.
  if (!m_toasts.removeOne(toast)) return;
  toast->hide();
  toast->deleteLater();
  relayout();
}

bool ToastHost::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize) relayout();
  return QWidget::eventFilter(watched, event);
}

void ToastHost::relayout() {
  QWidget* parent = parentWidget();
  // The width includes the shadow room. A parent 800 wide gives 372, so a card of 360; one 300
  // wide gives 280, so a card of 268 with 16 points free on each side.
  const int width =
      std::min(kMaxWidth + 2 * kShadow, parent->width() - 2 * (kSideMargin - kShadow));
  int height = 0;
  for (QWidget* t : m_toasts) {
    height += t->heightForWidth(width) > 0 ? t->heightForWidth(width) : t->sizeHint().height();
  }
  height += kGap * std::max<int>(0, int(m_toasts.size()) - 1);
  if (m_toasts.isEmpty()) {
    hide();
    return;
  }
  // The stack grows upwards from the bottom margin; the host covers only the stack, so
  // clicks elsewhere reach the surface below.
  const int bottom = parent->height() - int(m_options.bottomMargin) + kShadow;
  setGeometry((parent->width() - width) / 2, bottom - height, width, height);
  int y = 0;
  for (QWidget* t : m_toasts) {
    const int h = t->heightForWidth(width) > 0 ? t->heightForWidth(width) : t->sizeHint().height();
    t->setGeometry(0, y, width, h);
    y += h + kGap;
  }
  raise();
}

}  // namespace tessivo::ui
