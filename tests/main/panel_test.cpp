// The tray panel's window on the offscreen platform: what closes it, and its card with
// and without a compositor.
#include "main/panel.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include "ui/brand.hpp"
#include "ui/brand_appearance.hpp"

namespace tessivo::desktop {
namespace {

class TrayPanel : public testing::Test {
 protected:
  TrayPanel()
      : host(ui::brandTheme(), std::make_unique<ui::FixedAppearance>(ui::Appearance::Light)),
        surface(new QWidget),
        panel(host, surface) {
    surface->setObjectName("tessivo-root");
    surface->setAutoFillBackground(true);
    QPalette pal = surface->palette();
    pal.setColor(QPalette::Window, ui::toQColor(ui::opaque(0xFAF8F6)));
    surface->setPalette(pal);
  }
  void open() {
    panel.toggle(QRect(QPoint(600, 40), trayPanel::kCardSize));
    ASSERT_TRUE(panel.isVisible());
  }
  // What the window system says when another window takes the focus (the offscreen
  // platform does not say it reliably).
  void loseFocus() {
    QEvent e(QEvent::WindowDeactivate);
    QApplication::sendEvent(&panel, &e);
  }

  ui::ThemeHost host;
  QWidget* surface;
  trayPanel panel;
};

TEST_F(TrayPanel, ClosesOnEscapeOnLosingFocusAndOnTheIcon) {
  struct Case {
    const char* name;
    std::function<void()> close;
  } cases[] = {
      {"Escape", [&] { QTest::keyClick(&panel, Qt::Key_Escape); }},
      {"the icon while open (the hot key)",
       [&] { panel.toggle(QRect(QPoint(600, 40), trayPanel::kCardSize)); }},
      {"focus moves elsewhere", [&] { loseFocus(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    open();
    EXPECT_EQ(panel.pos(), QPoint(600, 40));  // no shadow margin without a compositor
    c.close();
    QApplication::processEvents();
    EXPECT_FALSE(panel.isVisible());
  }
  // The press on the icon that took the focus away closed it; it does not open it again,
  // and the next press does.
  panel.toggle(QRect(QPoint(600, 40), trayPanel::kCardSize));
  EXPECT_FALSE(panel.isVisible());
  panel.toggle(QRect(QPoint(600, 40), trayPanel::kCardSize));
  EXPECT_TRUE(panel.isVisible());
  // A press long after a focus loss opens at once.
  loseFocus();
  ASSERT_FALSE(panel.isVisible());
  QTest::qWait(450);
  panel.toggle(QRect(QPoint(600, 40), trayPanel::kCardSize));
  EXPECT_TRUE(panel.isVisible());
}

// Composited: a translucent window, a shadow in its margin, clear corners outside the
// rounded card, and the card's 1 px border; without: the square card fills the window.
TEST_F(TrayPanel, FloatsOnAShadowOnlyWhereComposited) {
  const QColor border =
      ui::toQColor(ui::compositeOver(host.palette().border, ui::opaque(0xFAF8F6)));
  const auto near = [](QColor a, QColor b) {
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
               std::abs(a.blue() - b.blue()) + std::abs(a.alpha() - b.alpha()) <=
           8;
  };
  for (bool floating : {false, true}) {
    SCOPED_TRACE(floating ? "composited" : "no compositor");
    panel.setFloating(floating);
    open();
    const int m = floating ? ui::WindowCard::kShadowMargin : 0;
    EXPECT_EQ(panel.size(), trayPanel::kCardSize.grownBy(QMargins(m, m, m, m)));
    EXPECT_EQ(panel.testAttribute(Qt::WA_TranslucentBackground), floating);
    EXPECT_EQ(panel.card()->cardRect(), QRect(QPoint(m, m), trayPanel::kCardSize));
    const QImage img = panel.grab().toImage();
    const QRect card = panel.card()->cardRect();
    // The border along the card's edges, drawn over the surface.
    EXPECT_TRUE(near(img.pixelColor(card.center().x(), card.top()), border))
        << img.pixelColor(card.center().x(), card.top()).name(QColor::HexArgb).toStdString();
    EXPECT_TRUE(near(img.pixelColor(card.left(), card.center().y()), border));
    EXPECT_EQ(img.pixelColor(card.center()), QColor(0xFA, 0xF8, 0xF6));
    if (floating) {
      EXPECT_EQ(img.pixelColor(0, 0).alpha(), 0);            // beyond the shadow
      EXPECT_EQ(img.pixelColor(card.topLeft()).alpha(), 0);  // outside the curve
      const int below = img.pixelColor(card.center().x(), card.bottom() + 4).alpha();
      EXPECT_GT(below, 0);  // the shadow
      EXPECT_LT(below, 128);
    } else {
      EXPECT_TRUE(near(img.pixelColor(card.topLeft()), border));  // square
    }
    QTest::keyClick(&panel, Qt::Key_Escape);
  }
}

}  // namespace
}  // namespace tessivo::desktop
