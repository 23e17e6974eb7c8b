#pragma once

#include <QLabel>
#include <QString>
#include <QStringList>

#include "ui/brand.hpp"
#include "ui/brand_host.hpp"

namespace tessivo::ui {

struct TextStyle {
  float size = 13;
  int weight = 400;  // 400, 500 or 600
  Ink color = Role::Text;
  int maxLines = 1;  // 0: as many as the text needs
  Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter;
  bool shrink = false;  // may get narrower than its text (then elides); else keeps its width
  // One line that does not fit: what comes before this many trailing characters (a name)
  // elides in its middle, and the tail (a size, a time) keeps its end whole.
  int keepEnd = 0;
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

}  // namespace tessivo::ui
