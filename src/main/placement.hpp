// Where a window goes on a screen: inside its work area, however large the scale.
#pragma once

#include <QMargins>
#include <QRect>
#include <QSize>
#include <optional>

namespace tessivo::desktop {

struct windowFit {
  QRect geometry;  // of the client area
  QSize minimum;
};

// The window's client geometry for a screen whose work area is avail: want and min cut to
// what fits with the frame round it; at (the client's top-left) kept when the framed
// window fits there, else moved in, and centred when there is none yet.
windowFit fitWindow(QSize want, QSize min, QMargins frame, std::optional<QPoint> at, QRect avail);

// Where the tray panel's card goes: centred on the tray icon, below it in a top bar and
// above it in a bottom one, or in the top right corner when the icon's place is not known;
// always wholly inside avail (when it fits at all).
QRect placePanelCard(QRect icon, QSize card, QRect avail);

}  // namespace tessivo::desktop
