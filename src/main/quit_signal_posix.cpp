// A signal handler may only write to a pipe; the pipe's reader on the UI thread quits.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>

#include "main/quit_signal.hpp"

namespace tessivo::desktop {
namespace {

int quitPipe[2] = {-1, -1};

extern "C" void onSignal(int) {
  const char c = 'q';
  [[maybe_unused]] auto n = ::write(quitPipe[1], &c, 1);
}

}  // namespace

void onQuitSignal(std::function<void()> fn) {
  if (::pipe2(quitPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  auto* notifier = new QSocketNotifier(quitPipe[0], QSocketNotifier::Read, qApp);
  QObject::connect(notifier, &QSocketNotifier::activated, notifier, [notifier, fn = std::move(fn)] {
    char buf[16];
    while (::read(quitPipe[0], buf, sizeof buf) > 0) {
    }
    notifier->setEnabled(false);  // once is enough
    fn();
  });
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaction(sig, &sa, nullptr);
}

}  // namespace tessivo::desktop
