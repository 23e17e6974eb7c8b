#include "main/placement.hpp"

#include <gtest/gtest.h>

namespace tessivo::desktop {
namespace {

// The main window (430 x 540, at least 360 x 440) on screens of several work areas.
TEST(WindowFit, StaysInsideTheWorkArea) {
  const QSize want(430, 540), min(360, 440);
  const QMargins frame(1, 30, 1, 1);
  const auto expect = [&](const char* name, QRect avail, QMargins f, std::optional<QPoint> at,
                          QRect geometry, QSize minimum) {
    SCOPED_TRACE(name);
    const windowFit fit = fitWindow(want, min, f, at, avail);
    EXPECT_EQ(fit.geometry, geometry);
    EXPECT_EQ(fit.minimum, minimum);
    EXPECT_TRUE(avail.contains(fit.geometry.marginsAdded(f)));
  };
  expect("first time, centred", QRect(0, 0, 1280, 900), {}, {}, QRect(425, 180, 430, 540), min);
  // 1280 x 900 at 2x is 640 x 450 points, less a 32 point bar at the top.
  expect("2x screen cuts the height", QRect(0, 32, 640, 418), {}, {}, QRect(105, 32, 430, 418),
         QSize(360, 418));
  expect("the frame counts", QRect(0, 32, 640, 418), frame, QPoint(100, 100),
         QRect(100, 62, 430, 387), QSize(360, 387));
  expect("kept where it fits", QRect(0, 0, 1280, 900), frame, QPoint(200, 100),
         QRect(200, 100, 430, 540), min);
  expect("moved back from off the right and the bottom", QRect(0, 0, 1280, 900), frame,
         QPoint(1200, 800), QRect(849, 359, 430, 540), min);
  expect("on a second screen to the left", QRect(-1920, 0, 1920, 1040), frame, QPoint(-3000, -50),
         QRect(-1919, 30, 430, 540), min);
}

// The panel's card beside the tray icon, inside the work area wherever the icon sits.
TEST(PanelPlace, BesideTheIconAndInsideTheWorkArea) {
  const QSize card(376, 470);
  const QRect avail(0, 30, 1280, 870);  // a 30 px bar at the top
  struct Case {
    const char* name;
    QRect icon;
    QRect avail;
    QPoint at;
  } cases[] = {
      {"below an icon in a top bar", QRect(1000, 4, 22, 22), avail, QPoint(822, 32)},
      {"clamped at the right edge", QRect(1250, 4, 22, 22), avail, QPoint(904, 32)},
      {"above an icon in a bottom bar", QRect(600, 874, 22, 22), QRect(0, 0, 1280, 870),
       QPoint(422, 398)},
      {"no icon: the top right corner", QRect(), avail, QPoint(892, 42)},
      {"a screen lower than the card", QRect(100, 4, 22, 22), QRect(0, 30, 640, 418),
       QPoint(0, 30)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QRect got = placePanelCard(c.icon, card, c.avail);
    EXPECT_EQ(got, QRect(c.at, card));
    if (c.avail.height() >= card.height()) {
      EXPECT_TRUE(c.avail.contains(got));
    }
  }
}

}  // namespace
}  // namespace tessivo::desktop
