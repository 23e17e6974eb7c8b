#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include "cli/system.hpp"

namespace tesscli {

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
