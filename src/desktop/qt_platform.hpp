// The application core's platform on Qt: every interface of platform/ implemented over
// the desktop classes of this folder, owned by one object that lives as long as the
// program. Built on the UI thread after the QApplication.
#pragma once

#include <QObject>
#include <functional>
#include <memory>

#include "platform/platform.hpp"

class QWidget;

namespace tessivo::desktop {

class DesktopClipboard;
class SystemNotifier;

struct QtPlatformOptions {
  bool launchedAtLogin = false;  // started with --autostart
};

class QtPlatform {
 public:
  explicit QtPlatform(QtPlatformOptions opts = {});
  ~QtPlatform();
  QtPlatform(const QtPlatform&) = delete;
  QtPlatform& operator=(const QtPlatform&) = delete;

  platform::Platform& platform() { return *m_platform; }

  // The clipboard underneath, for its change notification.
  DesktopClipboard& clipboard();
  // Where toasts go until the views host them; the default writes nothing.
  void setToastSink(
      std::function<void(platform::ToastTone, const std::string&, const std::string&)> sink);
  // The parent of the pickers' dialogs (may be null).
  void setDialogParent(QWidget* parent);
  // Replaces the notifier, once the tray icon that Windows needs for it exists.
  void setNotifier(std::unique_ptr<SystemNotifier> n);

  // Runs every exit handler the core registered and calls then (on the UI thread) when
  // all of them have called done, or after timeout, whichever comes first.
  void runExitHandlers(std::function<void()> then, std::chrono::milliseconds timeout);

 private:
  struct impl;
  std::unique_ptr<impl> m_impl;
  std::unique_ptr<platform::Platform> m_platform;
};

}  // namespace tessivo::desktop
