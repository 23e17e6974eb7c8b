#pragma once

#include <QAbstractButton>
#include <QString>
#include <optional>

#include "ui/brand.hpp"
#include "ui/brand_host.hpp"
#include "ui/brand_icons.hpp"
#include "ui/kit/indicators.hpp"
#include "ui/kit/text.hpp"

namespace tessivo::ui {

// How a pressable looks in each state. hover and pressed are laid over fill.
struct PressableStyle {
  Ink fill{};
  Ink border{};
  float borderWidth = 0;
  float radius = 12;
  bool hoverOverlay = true;
};

// A container that reacts to presses (click, Space, Return) and carries an accessibility
// label; children go into layout(). Reached with Tab; the focus ring shows for keyboard
// focus only.
class Pressable : public QAbstractButton {
  Q_OBJECT
 public:
  Pressable(ThemeHost& host, const QString& id, const QString& label, PressableStyle style,
            QWidget* parent = nullptr);
  void setStyle(PressableStyle style);
  const PressableStyle& style() const { return m_style; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void keyPressEvent(QKeyEvent* e) override;
  ThemeHost& host() const { return m_host; }

 private:
  ThemeHost& m_host;
  PressableStyle m_style;
};

// A text button, optionally with an icon before its text.
class Button : public QAbstractButton {
  Q_OBJECT
 public:
  enum class Kind { Primary, Neutral };
  enum class Size { Regular, Small };
  Button(ThemeHost& host, const uiMetrics& metrics, const QString& id, Kind kind, Size size,
         const QString& text, std::optional<Icon> icon = std::nullopt, QWidget* parent = nullptr);
  Kind kind() const { return m_kind; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent*) override;
  void keyPressEvent(QKeyEvent* e) override;
  bool event(QEvent* e) override;

 private:
  QFont labelFont() const;
  float height() const;

  ThemeHost& m_host;
  uiMetrics m_metrics;
  Kind m_kind;
  Size m_size;
  std::optional<Icon> m_icon;
};

// A button that is only an icon: round, edge x edge points, with its icon at iconSize.
// Filled with the "inset" or "raised" colour, or bare with a hover disc.
class IconButton : public QAbstractButton {
  Q_OBJECT
 public:
  enum class Fill { None, Inset, Raised };
  IconButton(ThemeHost& host, const QString& id, Icon icon, const QString& label, float edge,
             float iconSize, Fill fill, QWidget* parent = nullptr);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent*) override;
  void keyPressEvent(QKeyEvent* e) override;

 private:
  ThemeHost& m_host;
  Icon m_icon;
  float m_edge;
  float m_iconSize;
  Fill m_fill;
};

// A capsule with a status dot and a one-line label (peer chips): selected shows the
// selection tint and an accent border, unselected the surface and the border role.
// Screen readers hear the selection as the checked state.
class Chip : public Pressable {
  Q_OBJECT
 public:
  Chip(ThemeHost& host, const uiMetrics& metrics, const QString& id, const QString& label,
       bool selected, Ink dotColor, QWidget* parent = nullptr);
  bool isSelected() const { return m_selected; }
  void setSelected(bool selected);
  Text* label() const { return m_label; }
  Dot* dot() const { return m_dot; }

 protected:
  // Selection is the caller's: a press reports clicked() and leaves the state alone.
  void nextCheckState() override {}

 private:
  bool m_selected;
  Text* m_label;
  Dot* m_dot;
};

}  // namespace tessivo::ui
