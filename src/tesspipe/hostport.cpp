/*
 * Splits "host:port" addresses and joins them again, with square brackets around a host that
 * contains colons, as IPv6 literals do.
 */
#include "tesspipe/hostport.hpp"

#include <charconv>

namespace tesspipe {

Result<std::pair<std::string, int>> splitHostPort(std::string_view addr) {
  // The last colon separates the port: "[::1]:443" gives host "[::1]", later stripped to "::1",
  // and port "443".
  auto colon = addr.rfind(':');
  if (colon == std::string_view::npos)
    return fail(errorf("tesspipe: address %q: missing port", addr));
  std::string_view host = addr.substr(0, colon), port = addr.substr(colon + 1);
  if (host.starts_with('[')) {
    if (!host.ends_with(']')) return fail(errorf("tesspipe: address %q: missing ']'", addr));
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string_view::npos) {
    return fail(errorf("tesspipe: address %q: too many colons", addr));
  }
  int p = -1;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), p);
  // The end check refuses trailing characters, as in "80x"; port 0 is accepted.
  if (port.empty() || ec != std::errc{} || end != port.data() + port.size() || p < 0 || p > 65535)
    return fail(errorf("tesspipe: address %q: invalid port", addr));
  return std::pair{std::string(host), p};
}

std::string joinHostPort(std::string_view host, int port) {
  std::string s;
  if (host.find(':') != std::string_view::npos) {
    s += '[';
    s += host;
    s += ']';
  } else {
    s += host;
  }
  s += ':';
  s += std::to_string(port);
  return s;
}

}  // namespace tesspipe
