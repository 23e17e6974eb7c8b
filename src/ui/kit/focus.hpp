// Focus rings for keyboard users: one overlay per window draws a ring in the theme's focus
// colour just outside the focused element, so that it shows on any fill, and only after
// the user pressed Tab, Shift+Tab or an arrow key, never after a click.
#pragma once

#include <QPointer>
#include <QWidget>

#include "ui/brand_host.hpp"

namespace tessivo::ui {

class FocusRings final : public QWidget {
  Q_OBJECT
 public:
  // Puts the overlay on window (a top-level widget); it lives as long as the window.
  static FocusRings* install(QWidget* window, ThemeHost& host);

  // The element the ring is drawn around now, if any.
  QWidget* ringed() const { return m_visible ? m_target.data() : nullptr; }
  // The ring's rectangle in the window's coordinates (empty when none shows).
  QRectF ringRect() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent*) override;

 private:
  FocusRings(QWidget* window, ThemeHost& host);
  void follow(QWidget* target, bool keyboard);
  bool isTargetOrAncestor(QObject* o) const;

  ThemeHost& m_host;
  QPointer<QWidget> m_target;
  bool m_visible = false;
  bool m_keyboardMode = false;
};

// The controls under root that Tab reaches, in the order of the widget tree (the order
// on screen, also for content a dynamic region made again later, which Qt's own focus
// chain would put last), leaving out hidden and disabled ones and other windows.
QList<QWidget*> tabStops(QWidget* root);

// Scrolls every scroll area that holds w so that all of w shows (Qt's own way shows
// only a text field's caret), with a little room around it.
void scrollIntoView(QWidget* w);

// Moves keyboard focus to the tab stop under root after (or before) the focused widget,
// wrapping round at the ends. False when root holds no tab stop.
bool focusNextTabStop(QWidget* root, bool next);

}  // namespace tessivo::ui
