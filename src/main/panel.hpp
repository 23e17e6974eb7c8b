// The tray panel: a frameless tool window holding the compact surface on a card. It
// closes on Escape (one the open settings sheet inside did not take), when it loses focus
// and when the tray icon is pressed again.
#pragma once

#include <QElapsedTimer>
#include <QRect>
#include <QSize>
#include <QWidget>

#include "ui/brand_host.hpp"
#include "ui/kit/card.hpp"

namespace tessivo::desktop {

class trayPanel final : public QWidget {
 public:
  // The card's size; a floating card's window is the shadow's margin larger each way.
  static constexpr QSize kCardSize{376, 470};

  trayPanel(ui::ThemeHost& host, QWidget* surface);

  // Floating: a translucent window, the card rounded on its shadow (where a compositor
  // runs); else an opaque window that the square, bordered card fills. Changing it while
  // hidden makes the native window again, as translucency is fixed at its making.
  void setFloating(bool floating);
  bool floating() const { return m_card->floating(); }
  ui::WindowCard* card() const { return m_card; }

  // Hides a shown panel; shows a hidden one with its card at cardAt (global) and
  // activates it, unless it has just hidden because this very press took its focus.
  void toggle(QRect cardAt);

 protected:
  bool event(QEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;

 private:
  void hideByUser();

  ui::WindowCard* m_card;
  QElapsedTimer m_lostFocus;  // since the panel hid on losing focus
  bool m_hiding = false;
};

}  // namespace tessivo::desktop
