// A sheet: a modal panel over the surface, on a dimmed backdrop. It opens and closes when
// told (its open state belongs to the caller's reactive flag) and reports the user's
// wish to dismiss it (Escape, a click on the backdrop) through dismissed().
#pragma once

#include <QPointer>
#include <QWidget>

#include "ui/brand_host.hpp"

namespace tessivo::ui {

class ScrollView;

class Sheet final : public QWidget {
  Q_OBJECT
 public:
  // Covers over (the surface) while open; id becomes the panel's element identifier and
  // label its accessible name.
  Sheet(ThemeHost& host, QWidget* over, const QString& id, const QString& label);

  // The panel's content widget: put the sheet's children in its layout. It scrolls when
  // taller than the room over the surface. It sits 4 points inside the card's sides.
  QWidget* content() const;
  QWidget* panel() const { return m_panel; }
  // A tall sheet stops a little below bar (the surface's top bar), wherever the bar sits,
  // so the bar stays in sight above it.
  void keepBelow(QWidget* bar);

  // Shows or hides the sheet; opening moves keyboard focus into it, closing gives it
  // back to where it was.
  void setOpen(bool open);
  bool isOpen() const { return !isHidden(); }

 signals:
  void dismissed();

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  bool focusNextPrevChild(bool next) override;

 private:
  void relayout();
  QWidget* firstControl() const;

  ThemeHost& m_host;
  QWidget* m_panel;
  ScrollView* m_scroll;
  QPointer<QWidget> m_focusBefore;
  QPointer<QWidget> m_bar;
};

}  // namespace tessivo::ui
