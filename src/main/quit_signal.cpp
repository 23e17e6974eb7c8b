#include "main/quit_signal.hpp"

#include <QCoreApplication>
#include <QSocketNotifier>

#include "quit/quit_signal.hpp"

namespace tessivo::desktop {

void onQuitSignal(std::function<void()> fn) {
  tess::catchQuitSignals();
  // None on Windows: a GUI program is asked to end through its windows (WM_CLOSE,
  // WM_ENDSESSION), which Qt turns into events.
  const int fd = tess::quitSignalFd();
  if (fd < 0) return;
  auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read, qApp);
  QObject::connect(notifier, &QSocketNotifier::activated, notifier, [notifier, fn = std::move(fn)] {
    (void)tess::quitSignalWithin(std::chrono::milliseconds(0));
    notifier->setEnabled(false);  // once is enough
    fn();
  });
}

}  // namespace tessivo::desktop
