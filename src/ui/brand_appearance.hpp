// Where the light or dark appearance comes from. The system source follows the desktop's
// setting while the app runs; tests inject a FixedAppearance and flip it.
#pragma once

#include <QObject>
#include <memory>

#include "ui/brand.hpp"

namespace tessivo::ui {

class AppearanceSource : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  ~AppearanceSource() override = default;

  virtual Appearance current() const = 0;

 signals:
  // The appearance may have changed; current() tells the new one.
  void changed();
};

// An appearance set by hand.
class FixedAppearance final : public AppearanceSource {
  Q_OBJECT
 public:
  explicit FixedAppearance(Appearance a, QObject* parent = nullptr)
      : AppearanceSource(parent), m_value(a) {}
  Appearance current() const override { return m_value; }
  void set(Appearance a) {
    if (a == m_value) return;
    m_value = a;
    emit changed();
  }

 private:
  Appearance m_value;
};

// The appearance the application's palette implies (a dark window colour means dark),
// re-read whenever the system changes the palette or its theme. Works wherever the
// platform theme follows the desktop; never set the application palette yourself, or
// this reads back your own choice.
class PaletteAppearance final : public AppearanceSource {
  Q_OBJECT
 public:
  explicit PaletteAppearance(QObject* parent = nullptr);
  Appearance current() const override { return m_value; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void refresh();
  Appearance m_value;
};

// The platform's own setting where it has one (the desktop portal's color-scheme on
// Linux, AppsUseLightTheme on Windows), else the palette's. Needs a QGuiApplication.
std::unique_ptr<AppearanceSource> systemAppearance();

}  // namespace tessivo::ui
