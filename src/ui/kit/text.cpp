#include "ui/kit/text.hpp"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>
#include <algorithm>
#include <cmath>

#include "ui/kit/paint.hpp"

namespace tessivo::ui {

Text::Text(ThemeHost& host, const QString& text, TextStyle style, QWidget* parent)
    : QLabel(text, parent), m_host(host), m_style(style) {
  setTextFormat(Qt::PlainText);
  setWordWrap(style.maxLines != 1);
  refreshFont();
  followTheme(this, host, [this] { refreshFont(); });
}

void Text::setStyle(TextStyle style) {
  m_style = style;
  setWordWrap(style.maxLines != 1);
  refreshFont();
  updateGeometry();
  update();
}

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

QStringList Text::layoutLines(int width) const {
  const QFontMetricsF fm(font());
  QString t = text();
  if (m_style.maxLines == 1) {
    t.replace(QLatin1Char('\n'), QLatin1Char(' '));
    const int keep = std::min<int>(m_style.keepEnd, int(t.size()));
    if (keep > 0 && fm.horizontalAdvance(t) > width) {
      // The head keeps at least a share of the width; a tail too long for the rest gives
      // way at its start, so its last words (a time) stay.
      const QString head = t.left(t.size() - keep), tail = t.right(keep);
      const qreal headMin = std::min(fm.horizontalAdvance(head), width * 0.45);
      const qreal tailRoom = std::max<qreal>(0, width - headMin);
      const QString shownTail = fm.horizontalAdvance(tail) <= tailRoom
                                    ? tail
                                    : fm.elidedText(tail, Qt::ElideLeft, int(tailRoom));
      const qreal headRoom = std::max<qreal>(0, width - fm.horizontalAdvance(shownTail));
      return {fm.elidedText(head, Qt::ElideMiddle, int(headRoom)) + shownTail};
    }
    return {fm.elidedText(t, Qt::ElideRight, width)};
  }
  // QTextLayout breaks lines only at a line separator, never at "\n" (a toast's title
  // and body), which painting would then squeeze into one line's height.
  t.replace(QLatin1Char('\n'), QChar::LineSeparator);
  QTextLayout layout(t, font());
  QTextOption opt;
  opt.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(opt);
  QStringList lines;
  layout.beginLayout();
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(width);
    if (m_style.maxLines > 0 && lines.size() == m_style.maxLines - 1) {
      QString rest = t.mid(line.textStart()).simplified();
      if (fm.horizontalAdvance(rest) > width) rest = fm.elidedText(rest, Qt::ElideRight, width);
      lines << rest;
      break;
    }
    lines << t.mid(line.textStart(), line.textLength()).trimmed();
  }
  layout.endLayout();
  if (lines.isEmpty()) lines << QString();
  return lines;
}

QStringList Text::visibleLines() const { return layoutLines(contentsRect().width()); }

namespace {
int lineHeight(const QFont& f) { return int(std::ceil(QFontMetricsF(f).lineSpacing())); }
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
  const int w = narrows ? std::min(natural, ellipsis) : natural;
  return QSize(w + m.left() + m.right(), lineHeight(font()) + m.top() + m.bottom());
}

bool Text::hasHeightForWidth() const { return m_style.maxLines != 1; }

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
  if (m_style.align & Qt::AlignVCenter) y += (r.height() - block) / 2;
  if (m_style.align & Qt::AlignBottom) y += r.height() - block;
  const Qt::Alignment h = m_style.align & Qt::AlignHorizontal_Mask;
  for (const QString& line : lines) {
    p.drawText(QRect(r.left(), y, r.width(), lh), int(h | Qt::AlignVCenter), line);
    y += lh;
  }
}

}  // namespace tessivo::ui
