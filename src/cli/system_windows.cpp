#include <winsock2.h>
#include <ws2tcpip.h>
// After winsock2.h.
#include <io.h>
#include <windows.h>

#include <cstdio>

#include "cli/system.hpp"
#include "tess/wide_windows.hpp"

namespace tesscli {

std::string hostName() {
  wchar_t buf[256] = {};
  DWORD n = static_cast<DWORD>(std::size(buf));
  if (!::GetComputerNameExW(ComputerNameDnsHostname, buf, &n)) return {};
  return tess::narrow(std::wstring_view(buf, n));
}

std::string numericHost(const std::string& host) {
  static const bool started = [] {
    WSADATA data{};
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  if (!started) return host;
  ADDRINFOW hints{};
  hints.ai_socktype = SOCK_STREAM;
  ADDRINFOW* res = nullptr;
  if (::GetAddrInfoW(tess::widen(host).c_str(), nullptr, &hints, &res) != 0 || res == nullptr)
    return host;
  std::wstring v4, any;
  for (const ADDRINFOW* a = res; a != nullptr && v4.empty(); a = a->ai_next) {
    wchar_t buf[NI_MAXHOST];
    if (::GetNameInfoW(a->ai_addr, static_cast<socklen_t>(a->ai_addrlen), buf, NI_MAXHOST, nullptr,
                       0, NI_NUMERICHOST) != 0)
      continue;
    if (a->ai_family == AF_INET) {
      v4 = buf;
    } else if (any.empty()) {
      any = buf;
    }
  }
  ::FreeAddrInfoW(res);
  const std::wstring& best = v4.empty() ? any : v4;
  return best.empty() ? host : tess::narrow(best);
}

bool stderrIsTerminal() { return ::_isatty(::_fileno(stderr)) != 0; }

const char* platformName() { return "windows"; }

}  // namespace tesscli
