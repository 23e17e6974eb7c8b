// The desktop presence around the application core: the tray item with its menu, the
// tray panel the hot key toggles, the one main window, the hand-over from later starts
// and the way out through the exit handlers. UI thread only.
#pragma once

#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>
#include <chrono>
#include <memory>

#include "reactive/effect.hpp"

class QMenu;
class QWidget;

namespace tessivo {
class tessApp;
}
namespace tessivo::ui {
class ThemeHost;
class TrayIconView;
class tessViews;
}  // namespace tessivo::ui

namespace tessivo::desktop {

class GlobalHotKey;
class PanelAppearance;
class trayPanel;
class QtPlatform;
class SingleInstance;

struct AppOptions {
  bool launchedAtLogin = false;
  std::chrono::milliseconds exitTimeout{5000};  // the longest the exit handlers may take
};

class App : public QObject {
  Q_OBJECT
 public:
  App(std::shared_ptr<tessApp> core, QtPlatform& platform, SingleInstance& instance,
      AppOptions opts = {});
  ~App() override;

  // Opens the main window, or brings the one that is open to the front.
  void openMainWindow();
  // Shows the panel beside the tray icon when hidden, hides it when shown.
  void togglePanel();
  // Ends the program: the core's exit handlers run (the bus stops), then the event
  // loop ends. Closing windows never does this.
  void quit();

  QWidget* panel() const;
  QWidget* mainWindow() const;
  QSystemTrayIcon* tray() const { return m_tray.get(); }

 private:
  void buildTray();
  void refreshTrayIcon();

  std::shared_ptr<tessApp> m_core;
  QtPlatform& m_platform;
  AppOptions m_opts;
  // Declared before the widgets: the theme and the views outlive what they made.
  std::unique_ptr<ui::ThemeHost> m_host;
  std::unique_ptr<ui::tessViews> m_views;
  std::unique_ptr<ui::TrayIconView> m_trayView;  // never shown: the tray item draws it
  std::unique_ptr<PanelAppearance> m_panelLook;  // the colour of the panel it sits on
  std::unique_ptr<trayPanel> m_panel;
  QPointer<QWidget> m_window;
  std::unique_ptr<QMenu> m_menu;
  std::unique_ptr<QSystemTrayIcon> m_tray;
  std::unique_ptr<GlobalHotKey> m_hotkey;
  reactive::Scope m_scope;
  bool m_pollQueued = false;
  bool m_quitting = false;
};

}  // namespace tessivo::desktop
