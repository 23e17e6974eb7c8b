#include <netdb.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include "cli/system.hpp"

namespace tesscli {

namespace {

sigset_t stopSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

// Blocked in every thread, so that the main thread alone takes them with sigtimedwait.
void blockStopSignals() {
  const sigset_t set = stopSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

bool stopSignalWithin(std::chrono::milliseconds d) {
  const sigset_t set = stopSet();
  timespec ts{static_cast<time_t>(d.count() / 1000), static_cast<long>(d.count() % 1000) * 1000000};
  return ::sigtimedwait(&set, nullptr, &ts) > 0;
}

std::string hostName() {
  char buf[256] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) return {};
  return buf;
}

std::string numericHost(const std::string& host) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || res == nullptr) return host;
  std::string best;
  for (addrinfo* a = res; a != nullptr; a = a->ai_next) {
    char buf[NI_MAXHOST];
    if (::getnameinfo(a->ai_addr, a->ai_addrlen, buf, sizeof buf, nullptr, 0, NI_NUMERICHOST) != 0)
      continue;
    if (a->ai_family == AF_INET) {
      best = buf;
      break;
    }
    if (best.empty()) best = buf;
  }
  ::freeaddrinfo(res);
  return best.empty() ? host : best;
}

bool stderrIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

const char* platformName() { return "linux"; }

}  // namespace tesscli
