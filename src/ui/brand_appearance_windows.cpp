// Windows keeps the apps' light/dark choice in the registry value AppsUseLightTheme
// (0 dark). Qt 6.4 does not tell us when it changes everywhere, so besides the palette
// and theme events the value is re-read every few seconds; one registry read is cheap.
#include <QSettings>
#include <QTimer>

#include "ui/brand_appearance.hpp"

namespace tessivo::ui {

namespace {

constexpr int kPollMs = 3000;

class RegistryAppearance final : public AppearanceSource {
  Q_OBJECT
 public:
  RegistryAppearance() : m_palette(this), m_value(read()) {
    connect(&m_palette, &AppearanceSource::changed, this, &RegistryAppearance::refresh);
    connect(&m_poll, &QTimer::timeout, this, &RegistryAppearance::refresh);
    m_poll.start(kPollMs);
  }

  Appearance current() const override { return m_value; }

 private:
  Appearance read() const {
    QSettings personalize(
        QStringLiteral(
            "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize"),
        QSettings::NativeFormat);
    const QVariant v = personalize.value(QStringLiteral("AppsUseLightTheme"));
    if (!v.isValid()) return m_palette.current();  // before Windows 10 1809
    return v.toInt() == 0 ? Appearance::Dark : Appearance::Light;
  }

  void refresh() {
    const Appearance now = read();
    if (now == m_value) return;
    m_value = now;
    emit changed();
  }

  PaletteAppearance m_palette;
  QTimer m_poll;
  Appearance m_value;
};

}  // namespace

std::unique_ptr<AppearanceSource> systemAppearance() {
  return std::make_unique<RegistryAppearance>();
}

}  // namespace tessivo::ui

#include "brand_appearance_windows.moc"
