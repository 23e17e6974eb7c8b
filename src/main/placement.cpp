#include "main/placement.hpp"

#include <algorithm>

namespace tessivo::desktop {

windowFit fitWindow(QSize want, QSize min, QMargins frame, std::optional<QPoint> at, QRect avail) {
  const QSize room = avail.size().shrunkBy(frame).expandedTo(QSize(1, 1));
  const QSize size = want.boundedTo(room);
  const QSize framed = size.grownBy(frame);
  QPoint outer = at ? *at - QPoint(frame.left(), frame.top())
                    : avail.topLeft() + QPoint((avail.width() - framed.width()) / 2,
                                               (avail.height() - framed.height()) / 2);
  outer.setX(std::clamp(outer.x(), avail.left(), avail.left() + avail.width() - framed.width()));
  outer.setY(std::clamp(outer.y(), avail.top(), avail.top() + avail.height() - framed.height()));
  return {QRect(outer + QPoint(frame.left(), frame.top()), size), min.boundedTo(size)};
}

QRect placePanelCard(QRect icon, QSize card, QRect avail) {
  constexpr int kGap = 6, kCornerInset = 12;
  QPoint at;
  if (icon.isValid()) {
    at.setX(icon.center().x() - card.width() / 2);
    at.setY(icon.center().y() < avail.center().y() ? icon.bottom() + 1 + kGap
                                                   : icon.top() - kGap - card.height());
  } else {
    at = QPoint(avail.right() + 1 - card.width() - kCornerInset, avail.top() + kCornerInset);
  }
  at.setX(
      std::clamp(at.x(), avail.left(), std::max(avail.left(), avail.right() + 1 - card.width())));
  at.setY(
      std::clamp(at.y(), avail.top(), std::max(avail.top(), avail.bottom() + 1 - card.height())));
  return QRect(at, card);
}

}  // namespace tessivo::desktop
