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

}  // namespace tessivo::desktop
