#pragma once

#include <QAbstractButton>
#include <QLineEdit>
#include <QString>

#include "ui/brand.hpp"
#include "ui/brand_host.hpp"

namespace tessivo::ui {

// An on/off switch filled with "accentFill" when on. clicked(bool) reports flips by the
// user; setChecked does not emit it.
class Switch : public QAbstractButton {
  Q_OBJECT
 public:
  Switch(ThemeHost& host, const uiMetrics& metrics, const QString& id, const QString& label,
         QWidget* parent = nullptr);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent*) override;
  void keyPressEvent(QKeyEvent* e) override;
  void checkStateSet() override;
  void nextCheckState() override;

 private:
  ThemeHost& m_host;
  bool m_touch;
  qreal m_knob = 0;  // 0 off .. 1 on, animated on user flips
};

// A one-line text field in the "field" and "fieldBorder" colours, accent border on focus.
class TextField : public QLineEdit {
  Q_OBJECT
 public:
  TextField(ThemeHost& host, const uiMetrics& metrics, const QString& id,
            const QString& placeholder, QWidget* parent = nullptr);
  QSize sizeHint() const override;

 private:
  void restyle();
  ThemeHost& m_host;
  uiMetrics m_metrics;
};

}  // namespace tessivo::ui
