// A window's whole content on one rounded card with a 1 px border: the frame of the tray
// panel. Where the window can be translucent the card floats on a soft shadow inside a
// margin of its own; elsewhere it fills the window, square, with the border alone.
#pragma once

#include <QWidget>

#include "ui/brand_host.hpp"

namespace tessivo::ui {

class WindowCard final : public QWidget {
  Q_OBJECT
 public:
  // The room around the card that the shadow is drawn in.
  static constexpr int kShadowMargin = 16;

  WindowCard(ThemeHost& host, QWidget* content, QWidget* parent = nullptr);
  // Translucent: a rounded card on a shadow; else the square, bordered fill. The window
  // is the caller's to make translucent (before it is first shown).
  void setFloating(bool floating);
  bool floating() const { return m_floating; }
  // The card's rectangle inside this widget.
  QRect cardRect() const;
  QWidget* content() const { return m_content; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;

 private:
  class Edge;
  qreal radius() const;

  ThemeHost& m_host;
  QWidget* m_content;
  Edge* m_edge;
  bool m_floating = false;
};

}  // namespace tessivo::ui
