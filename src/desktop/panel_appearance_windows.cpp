// The taskbar follows SystemUsesLightTheme (0 dark), the apps AppsUseLightTheme.
#include <QSettings>

#include "desktop/panel_appearance.hpp"

namespace tessivo::desktop::panelnative {

std::optional<bool> readPanelDark() {
  QSettings personalize(
      QStringLiteral(
          "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize"),
      QSettings::NativeFormat);
  const QVariant v = personalize.value(QStringLiteral("SystemUsesLightTheme"));
  if (!v.isValid()) return true;  // before Windows 10 1903 the taskbar was always dark
  return v.toInt() == 0;
}

// Desktop composition is always on since Windows 8.
bool windowsComposited() { return true; }

}  // namespace tessivo::desktop::panelnative
