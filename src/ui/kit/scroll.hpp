#pragma once

#include <QScrollArea>

#include "ui/brand.hpp"
#include "ui/brand_host.hpp"

namespace tessivo::ui {

// A frameless scroll view over a transparent ground. content() takes the children.
// Horizontal (the chip strip): the content keeps its width and scrolls, by the wheel
// too; no bar takes room, the edges fade into the ground where more content lies.
// Vertical (the feed): the content follows the view's width, and a thin bar in the
// "scrollbar" role shows while the content overflows.
class ScrollView : public QScrollArea {
  Q_OBJECT
 public:
  ScrollView(ThemeHost& host, Qt::Orientation orientation, QWidget* parent = nullptr);
  QWidget* content() const { return widget(); }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

  // Horizontal: the colour the faded edges blend into (default: the background role).
  void setFadeInto(Role ground);
  // Vertical: keeps width points free at the right of the content, for the bar while it
  // shows, so the content's width stays the same whether the bar shows or not.
  void setGutter(float width);
  // Vertical: room above and below the bar (inside a rounded card).
  void setBarInset(float vertical);

 protected:
  void wheelEvent(QWheelEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  // Brings the newly focused control into view (Qt's own may scroll back to the old).
  bool focusNextPrevChild(bool next) override;

 private:
  void restyle();
  void placeFades();
  void applyGutter();
  ThemeHost& m_host;
  Qt::Orientation m_orientation;
  QWidget* m_fadeStart = nullptr;
  QWidget* m_fadeEnd = nullptr;
  Role m_ground = Role::Background;
  int m_gutter = 0;
  int m_barInset = 0;
};

}  // namespace tessivo::ui
