#include "ui/kit/card.hpp"

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <algorithm>

#include "ui/kit/paint.hpp"

namespace tessivo::ui {

// Laid over the content: the content paints square to its edges, so the corners outside
// the card's curve are cleared again and the border drawn on top of whatever is there.
class WindowCard::Edge final : public QWidget {
 public:
  explicit Edge(WindowCard* card) : QWidget(card), m_card(card) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = rect();
    const qreal radius = m_card->radius();
    if (radius > 0) {
      QPainterPath outside;
      outside.addRect(r);
      outside.addPath(roundedPath(r, radius));
      outside.setFillRule(Qt::OddEvenFill);
      p.setCompositionMode(QPainter::CompositionMode_Clear);
      p.fillPath(outside, Qt::transparent);
      p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    }
    p.strokePath(roundedPath(r, radius, 1), QPen(m_card->m_host.color(Role::Border), 1));
  }

 private:
  WindowCard* m_card;
};

WindowCard::WindowCard(ThemeHost& host, QWidget* content, QWidget* parent)
    : QWidget(parent), m_host(host), m_content(content) {
  setObjectName(QStringLiteral("window-card"));
  auto* lay = new QVBoxLayout(this);
  lay->setContentsMargins(1, 1, 1, 1);  // the border's line stays clear of the content
  lay->addWidget(content);
  m_edge = new Edge(this);
  m_edge->raise();
  followTheme(this, host, [this] { m_edge->update(); });
}

qreal WindowCard::radius() const { return m_floating ? m_host.cornerRadius() : 0; }

void WindowCard::setFloating(bool floating) {
  m_floating = floating;
  const int m = floating ? kShadowMargin : 0;
  layout()->setContentsMargins(m + 1, m + 1, m + 1, m + 1);
  m_edge->setGeometry(cardRect());
  update();
}

QRect WindowCard::cardRect() const {
  const int m = m_floating ? kShadowMargin : 0;
  return rect().adjusted(m, m, -m, -m);
}

void WindowCard::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  m_edge->setGeometry(cardRect());
  m_edge->raise();
}

void WindowCard::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF card = cardRect();
  if (m_floating) {
    // A soft shadow, a little below the card: rings of falling strength out to the margin.
    const QColor ink =
        m_host.appearance() == Appearance::Dark ? QColor(0, 0, 0) : QColor(28, 25, 23);
    const qreal peak = m_host.appearance() == Appearance::Dark ? 0.34 : 0.14;
    for (int i = kShadowMargin - 1; i >= 0; --i) {
      const qreal t = 1 - qreal(i) / kShadowMargin;
      QColor c = ink;
      c.setAlphaF(float(peak * t * t / 3));
      const QRectF ring = card.adjusted(-i, -i + 3, i, i + 3);
      p.fillPath(roundedPath(ring, radius() + i), c);
    }
    p.setCompositionMode(QPainter::CompositionMode_Clear);
    p.fillPath(roundedPath(card, radius()), Qt::transparent);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
  }
  p.fillPath(roundedPath(card, radius()), m_host.color(Role::Background));
}

}  // namespace tessivo::ui
