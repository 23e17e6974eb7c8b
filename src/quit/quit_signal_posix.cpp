// A signal handler may only write to a pipe: the waiting side reads it.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <thread>

#include "quit/quit_signal.hpp"

namespace tess {
namespace {

int quitPipe[2] = {-1, -1};

extern "C" void onQuit(int) {
  const char c = 'q';
  [[maybe_unused]] auto n = ::write(quitPipe[1], &c, 1);
}

// pipe2 is not on every POSIX system.
bool openPipe() {
  if (::pipe(quitPipe) != 0) return false;
  for (int fd : quitPipe) {
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  }
  return true;
}

}  // namespace

void catchQuitSignals() {
  static const bool caught = [] {
    if (!openPipe()) return false;
    struct sigaction sa {};
    sa.sa_handler = onQuit;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
      // A hang-up that the starter ignores (nohup) stays ignored.
      struct sigaction was {};
      if (sig == SIGHUP && sigaction(sig, nullptr, &was) == 0 && was.sa_handler == SIG_IGN)
        continue;
      sigaction(sig, &sa, nullptr);
    }
    return true;
  }();
  (void)caught;
}

bool quitSignalWithin(std::chrono::milliseconds d) {
  if (quitPipe[0] < 0) {
    std::this_thread::sleep_for(d);
    return false;
  }
  pollfd p{quitPipe[0], POLLIN, 0};
  // An interrupted wait ends early; the signal's byte is read by the next one.
  if (::poll(&p, 1, static_cast<int>(d.count())) <= 0) return false;
  char c;
  return ::read(quitPipe[0], &c, 1) == 1;
}

int quitSignalFd() { return quitPipe[0]; }

}  // namespace tess
