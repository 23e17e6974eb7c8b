/*
 * Implements a sliding switch and a themed one-line text field. The switch is drawn by hand from
 * one number, m_knob, which sets the knob's place, the track's blend and the edge's strength
 * together; a user's flip animates that number, while setChecked jumps it. The text field leaves
 * drawing to Qt and rebuilds its font, palette and style sheet whenever the theme changes.
 */
#include "ui/kit/inputs.hpp"

#include <QKeyEvent>
#include <QPainter>
#include <QVariantAnimation>

#include "ui/kit/element.hpp"
#include "ui/kit/paint.hpp"

namespace tessivo::ui {

namespace {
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
  // Half the height, 14 for touch and 10 otherwise, is the radius paintEvent gives the track, so
  // the focus ring follows the same capsule.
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
  QAbstractButton::nextCheckState();
  if (!isVisible()) return;
  auto* anim = new QVariantAnimation(this);
  anim->setStartValue(from);
  // Read after the base class has flipped the state, so isChecked() already gives the side the
  // knob must reach.
  anim->setEndValue(isChecked() ? 1.0 : 0.0);
  anim->setDuration(140);
  anim->setEasingCurve(QEasingCurve::OutCubic);
  connect(anim, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    m_knob = v.toReal();
    update();
  });
  // A finished animation deletes itself; one still running goes with the switch, its parent.
  anim->start(QAbstractAnimation::DeleteWhenStopped);
}

// Qt calls this for setChecked but not for a change made inside nextCheckState, so a user's flip
// is not cut short by a jump.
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
  off.setAlphaF(m_host.appearance() == Appearance::Dark ? 0.22f : 0.16f);
  const QColor on = m_host.color(Role::AccentFill);
  // The track blends from off to on as the knob travels.
  const QColor track =
      QColor::fromRgbF(float(off.redF() + (on.redF() - off.redF()) * m_knob),
                       float(off.greenF() + (on.greenF() - off.greenF()) * m_knob),
                       float(off.blueF() + (on.blueF() - off.blueF()) * m_knob),
                       float(off.alphaF() + (on.alphaF() - off.alphaF()) * m_knob));
  // The faint off track alone is hard to find on its ground: an edge in the muted text
  // colour outlines it, fading out as the accent comes in.
  QColor edge = m_host.color(Role::MutedText);
  // At half travel the edge has half its alpha; at 1 it has none, and paintShape then skips the
  // stroke.
  edge.setAlphaF(float(edge.alphaF() * (1 - m_knob)));
  paintShape(p, r, r.height() / 2, track, edge, 1);
  const auto g = switchGeometry(m_touch);
  const qreal d = r.height() - 2 * g.knobInset;
  // Without touch the knob is 20 - 2 * 2 = 16 wide and travels 34 - 4 - 16 = 14, so x runs from 2
  // to 16. With touch it is 22 wide and x runs from 3 to 21.
  const qreal x = r.left() + g.knobInset + (r.width() - 2 * g.knobInset - d) * m_knob;
  const QRectF knob(x, r.top() + g.knobInset, d, d);
  p.setPen(Qt::NoPen);
  // The knob's shadow must come first: the white circle then covers all but a thin rim at the
  // bottom.
  p.setBrush(QColor(0, 0, 0, 40));
  p.drawEllipse(knob.translated(0, 0.75));
  p.setBrush(QColor(255, 255, 255));
  p.drawEllipse(knob);
}

TextField::TextField(ThemeHost& host, const uiMetrics& metrics, const QString& id,
                     const QString& placeholder, QWidget* parent)
    : QLineEdit(parent), m_host(host), m_metrics(metrics) {
  setObjectName(id);
  setPlaceholderText(placeholder);
  setAccessibleName(placeholder.isEmpty() ? id : placeholder);
  setProperty("tessOwnFocusRing", true);  // the accent border is its focus mark
  setMinimumHeight(sizeHint().height());
  restyle();
  connect(&host, &ThemeHost::changed, this, &TextField::restyle);
}

QSize TextField::sizeHint() const {
  return QSize(QLineEdit::sizeHint().width(), m_metrics.touch ? 42 : 32);
}

// Colours are written into the style sheet as text, so they go stale unless this runs again on
// each theme change. The placeholder's colour goes through the palette, as the sheet has no rule
// for it.
void TextField::restyle() {
  setFont(m_host.font(m_metrics.bodySize));
  QPalette pal = palette();
  pal.setColor(QPalette::PlaceholderText, m_host.color(Role::MutedText));
  setPalette(pal);
  // The five strings fill %1 to %5 in order; %2, the text colour, serves selected text as well.
  setStyleSheet(QStringLiteral("QLineEdit { background: %1; color: %2; border: 1px solid %3;"
                               " border-radius: 10px; padding: 0 10px;"
                               " selection-background-color: %4; selection-color: %2; }"
                               "QLineEdit:focus { border-color: %5; }")
                    .arg(css(m_host.color(Role::Field)), css(m_host.color(Role::Text)),
                         css(m_host.color(Role::FieldBorder)), css(m_host.color(Role::Selection)),
                         css(m_host.color(Role::Accent))));
}

}  // namespace tessivo::ui
