// Small pieces the render functions share: text conversion, an image element, the
// surface's root widget and the button kinds of the screens. Internal to the views.
#pragma once

#include <QImage>
#include <QString>
#include <QWidget>
#include <functional>
#include <string>

#include "reactive/effect.hpp"
#include "reactive/signal.hpp"
#include "ui/kit/kit.hpp"

namespace tessivo {
class tessApp;
}

namespace tessivo::ui {

inline QString qs(const std::string& s) { return QString::fromStdString(s); }

// The room at the right of the feed that holds its scroll bar: the feed reserves it, and
// the surface lets the feed reach that far into its padding, so rows line up with the
// composer above them whether the bar shows or not.
inline constexpr float kFeedGutter = 10;

// An image drawn smoothly into its size x size points at the screen's pixel ratio.
class ImageView final : public QWidget {
 public:
  ImageView(std::function<QImage()> source, float size, QWidget* parent = nullptr);
  // Picks the image again (the tray artwork follows the appearance).
  void refresh();
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  std::function<QImage()> m_source;
  QImage m_image;
  float m_size;
};

// The surface's root: it owns the effects of everything in it (ended before its
// children go) and the drag flag, and takes file drops from other applications.
class SurfaceRoot final : public Box {
 public:
  SurfaceRoot(ThemeHost& host, tessApp& app);
  ~SurfaceRoot() override;

  reactive::Scope scope;
  reactive::Signal<bool> dragOver;

 protected:
  void dragEnterEvent(QDragEnterEvent* e) override;
  void dragMoveEvent(QDragMoveEvent* e) override;
  void dragLeaveEvent(QDragLeaveEvent* e) override;
  void dropEvent(QDropEvent* e) override;
  // Tab follows the screen's order, also through content made again later.
  bool focusNextPrevChild(bool next) override;

 private:
  tessApp& m_app;
};

// The icon buttons of the feed: round (filled with "inset") and plain.
IconButton* roundIconButton(ThemeHost& host, const QString& id, Icon icon, const QString& label);
IconButton* plainIconButton(ThemeHost& host, const QString& id, Icon icon, const QString& label,
                            float edge = 32);

// Sets w's text from fn now and whenever what fn reads changes.
void bindText(reactive::Scope& scope, Text* w, std::function<std::string()> fn);

}  // namespace tessivo::ui
