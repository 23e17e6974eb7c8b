#pragma once

#include <QProgressBar>
#include <QString>
#include <QWidget>

#include "ui/brand.hpp"
#include "ui/brand_host.hpp"

namespace tessivo::ui {

// A status dot (corner radius 99): size x size points.
class Dot : public QWidget {
  Q_OBJECT
 public:
  Dot(ThemeHost& host, float size, Ink color, QWidget* parent = nullptr);
  void setColor(Ink color);
  Ink color() const { return m_color; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  ThemeHost& m_host;
  Ink m_color;
};

// A thin bar (value 0 to 100) filled with "accentFill" on a faint track that shows on any
// ground.
class ProgressBar : public QProgressBar {
  Q_OBJECT
 public:
  ProgressBar(ThemeHost& host, const QString& id, float thickness = 6, QWidget* parent = nullptr);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  ThemeHost& m_host;
  float m_thickness;
};

}  // namespace tessivo::ui
