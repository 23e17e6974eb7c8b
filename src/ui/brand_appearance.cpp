#include "ui/brand_appearance.hpp"

#include <QColor>
#include <QEvent>
#include <QGuiApplication>
#include <QPalette>

namespace tessivo::ui {

namespace {

Appearance fromPalette() {
  return QGuiApplication::palette().color(QPalette::Window).lightness() < 128 ? Appearance::Dark
                                                                              : Appearance::Light;
}

}  // namespace

PaletteAppearance::PaletteAppearance(QObject* parent)
    : AppearanceSource(parent), m_value(fromPalette()) {
  // The application object sees the palette and theme events sent to every window too.
  if (auto* app = QCoreApplication::instance()) app->installEventFilter(this);
}

bool PaletteAppearance::eventFilter(QObject* watched, QEvent* event) {
  const auto t = event->type();
  if (t == QEvent::ApplicationPaletteChange || t == QEvent::ThemeChange) refresh();
  return AppearanceSource::eventFilter(watched, event);
}

void PaletteAppearance::refresh() {
  const Appearance now = fromPalette();
  if (now == m_value) return;
  m_value = now;
  emit changed();
}

}  // namespace tessivo::ui
