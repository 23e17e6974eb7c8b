// The building blocks the screens are made of: text, boxes, icons, dots, pressables,
// text and icon buttons, chips, switches, the text field and the progress bar. Each
// holds roles, not colours, and repaints when the theme host says the appearance
// changed. Sizes are in points (device-independent pixels).
#pragma once

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QScrollArea>
#include <QString>
#include <QWidget>
#include <optional>

#include "ui/brand.hpp"
#include "ui/brand_host.hpp"
#include "ui/brand_icons.hpp"

class QBoxLayout;

namespace tessivo::ui {

// The element identifier ("drop-hero", "btn-send-files") as the object name, and as the
// accessible name unless the element has a label of its own.
void setElementId(QWidget* w, const QString& id);

// The radius a focus ring follows around w (see view_focus.hpp); default: the theme's.
void setFocusRadius(QWidget* w, qreal radius);

struct TextStyle {
  float size = 13;
  int weight = 400;  // 400, 500 or 600
  Ink color = Role::Text;
  int maxLines = 1;  // 0: as many as the text needs
  Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter;
  bool shrink = false;  // may get narrower than its text (then elides); else keeps its width
};

// A text element. One line elides at the end when it was allowed to shrink; several
// lines wrap at words and elide the last one. Qt's label machinery stays in place for
// accessibility, only the drawing and measuring are ours.
class Text : public QLabel {
  Q_OBJECT
 public:
  Text(ThemeHost& host, const QString& text, TextStyle style, QWidget* parent = nullptr);

  const TextStyle& style() const { return m_style; }
  void setStyle(TextStyle style);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override;
  int heightForWidth(int width) const override;

  // The lines as drawn at the current width (elided), for tests and for tooltips.
  QStringList visibleLines() const;

 protected:
  void paintEvent(QPaintEvent*) override;
  bool event(QEvent* e) override;

 private:
  void refreshFont();
  QStringList layoutLines(int width) const;

  ThemeHost& m_host;
  TextStyle m_style;
};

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
