// The live theme: the brand theme, the appearance it follows and the language whose
// fonts it picks. Widgets hold roles, ask the host for colours and fonts when they paint,
// and repaint on changed(); nothing is rebuilt when the system switches to dark.
#pragma once

#include <QColor>
#include <QFont>
#include <QObject>
#include <QPalette>
#include <QPointer>
#include <QString>
#include <memory>
#include <vector>

#include "ui/brand.hpp"
#include "ui/brand_appearance.hpp"

class QWidget;

namespace tessivo::ui {

inline QColor toQColor(Rgba c) {
  return QColor(int(c >> 24), int((c >> 16) & 0xFF), int((c >> 8) & 0xFF), int(c & 0xFF));
}
Rgba fromQColor(const QColor& c);

class ThemeHost final : public QObject {
  Q_OBJECT
 public:
  // Follows source; with none, the system's appearance (systemAppearance()).
  explicit ThemeHost(Theme theme, std::unique_ptr<AppearanceSource> source = {},
                     QObject* parent = nullptr);
  ~ThemeHost() override;

  const Theme& theme() const { return m_theme; }
  Appearance appearance() const { return m_appearance; }
  const Palette& palette() const { return m_theme.palette(m_appearance); }

  QColor color(Role role) const { return toQColor(palette().color(role)); }
  // Transparent (invalid alpha 0) for an empty ink.
  QColor color(const Ink& ink) const;
  float cornerRadius() const { return m_theme.cornerRadius; }

  // The UI language as a BCP 47 tag ("en", "zh-Hans"); it picks the font fallback.
  void setLanguage(const QString& tag);
  QString language() const { return m_language; }
  // The default face at px device-independent pixels and a CSS weight (400, 500, 600),
  // falling back to the language's faces for glyphs it lacks.
  QFont font(qreal px, int weight = 400) const;

  // A QPalette in the current colours, for Qt's own widgets (text fields, scroll bars).
  QPalette qtPalette() const;
  // Gives root (and so its children) qtPalette() and the language's font now and after
  // every change. The application palette is left alone: the system source reads it.
  void track(QWidget* root);

 signals:
  // The appearance or the language changed: repaint, re-read fonts.
  void changed();

 private:
  void onSourceChanged();
  void applyTracked();

  Theme m_theme;
  std::unique_ptr<AppearanceSource> m_source;
  Appearance m_appearance;
  QString m_language = QStringLiteral("en");
  std::vector<QPointer<QWidget>> m_tracked;
};

// What the running toolkit says about the pointer and the platform layer.
uiEnvironment currentEnvironment();

}  // namespace tessivo::ui
