// The colour of the panel the tray icon sits on. It is not the apps' colour: Windows has
// one setting for the taskbar and one for the apps, and many Linux panels stay dark under
// a light theme, where a dark glyph cannot be seen. UI thread only.
#pragma once

#include <QObject>
#include <QTimer>
#include <optional>

namespace tessivo::desktop {

class PanelAppearance : public QObject {
  Q_OBJECT
 public:
  explicit PanelAppearance(QObject* parent = nullptr);
  // Whether the panel is dark; nothing when the desktop does not say (then the apps'
  // appearance is the best guess).
  std::optional<bool> dark() const { return m_dark; }

 signals:
  void changed();

 private:
  void refresh();
  QTimer m_poll;  // neither the registry nor the tray manager announces a change to us
  std::optional<bool> m_dark;
};

namespace panelnative {
// The panel's darkness as the platform tells it now.
std::optional<bool> readPanelDark();
// Whether the desktop composites windows now, so that a translucent window's clear parts
// show what lies below (a shadow, rounded corners) rather than black.
bool windowsComposited();
}  // namespace panelnative

}  // namespace tessivo::desktop
