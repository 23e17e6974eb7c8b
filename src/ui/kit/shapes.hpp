#pragma once

#include <QWidget>

#include "ui/brand.hpp"
#include "ui/brand_host.hpp"
#include "ui/brand_icons.hpp"

class QBoxLayout;

namespace tessivo::ui {

struct BoxStyle {
  Ink fill{};
  Ink border{};
  float borderWidth = 0;
  float radius = 0;  // 99 and beyond make a capsule
  bool dashed = false;
};

// A view: a container that paints a filled, bordered rounded rectangle behind its layout.
class Box : public QWidget {
  Q_OBJECT
 public:
  Box(ThemeHost& host, BoxStyle style, QWidget* parent = nullptr);
  const BoxStyle& style() const { return m_style; }
  void setStyle(BoxStyle style);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  ThemeHost& m_host;
  BoxStyle m_style;
};

// A row or column layout with the given gap and padding (v, h), installed on parent.
QBoxLayout* rowLayout(QWidget* parent, float gap, float padV = 0, float padH = 0);
QBoxLayout* columnLayout(QWidget* parent, float gap, float padV = 0, float padH = 0);

// A single Lucide icon at size points in a colour.
class IconView : public QWidget {
  Q_OBJECT
 public:
  IconView(ThemeHost& host, Icon icon, float size, Ink color, QWidget* parent = nullptr);
  void setIcon(Icon icon);
  void setColor(Ink color);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  ThemeHost& m_host;
  Icon m_icon;
  float m_size;
  Ink m_color;
};

}  // namespace tessivo::ui
