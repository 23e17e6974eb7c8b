#include "app/parse.hpp"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "tess/text.hpp"
#include "tess/utf8.hpp"
#include "tesspipe/bus.hpp"

namespace tessivo {

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::string> fileURLToPath(const std::string& uri, char separator) {
  auto colon = uri.find(':');
  if (colon == std::string::npos || tess::asciiLower(uri.substr(0, colon)) != "file")
    return std::nullopt;
  // A URI with control characters is malformed.
  if (std::any_of(uri.begin(), uri.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }))
    return std::nullopt;
  std::string_view rest = std::string_view(uri).substr(colon + 1);
  rest = rest.substr(0, rest.find_first_of("?#"));
  std::string host;
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    auto slash = rest.find('/');
    host = std::string(rest.substr(0, slash));
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
  }
  // "file:name" is opaque: it names no path (and never one relative to the program).
  if (!rest.starts_with("/")) return std::nullopt;
  std::string path;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] != '%') {
      path += rest[i];
      continue;
    }
    if (i + 2 >= rest.size()) return std::nullopt;
    int hi = hexValue(rest[i + 1]), lo = hexValue(rest[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    path += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  // An encoded NUL would cut the path short where the system reads it.
  if (path.find('\0') != std::string::npos) return std::nullopt;
  if (path.size() > 2 && path[0] == '/' && path[2] == ':') {
    path.erase(0, 1);  // "/C:/x": the drive names the file, a host part is ignored
  } else if (separator == '\\' && !host.empty() && tess::asciiLower(host) != "localhost") {
    // Windows names a file on a share "file://server/share/x": its path is the UNC path
    // \\server\share\x, not \share\x on the current drive (another file, or none).
    path = "//" + host + path;
  }
  std::replace(path.begin(), path.end(), '/', separator);
  return path;
}

std::optional<std::pair<std::string, int>> parseAddress(const std::string& raw) {
  std::string_view t = tess::trimSpace(raw);
  if (t.empty()) return std::nullopt;
  std::string host;
  std::string_view rest;
  if (t.front() == '[') {
    auto close = t.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = std::string(t.substr(1, close - 1));
    rest = t.substr(close + 1);
    if (std::count(host.begin(), host.end(), ':') < 2) return std::nullopt;
    for (char c : host) {
      if (!(std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.'))
        return std::nullopt;
    }
  } else {
    auto colon = t.find(':');
    if (colon != t.rfind(':')) return std::nullopt;  // a bare IPv6 literal needs brackets
    host = std::string(t.substr(0, colon));
    rest = colon == std::string_view::npos ? std::string_view{} : t.substr(colon);
    if (host.empty() || host.front() == '.' || host.front() == '-' || host.back() == '.' ||
        host.find("..") != std::string::npos) {
      return std::nullopt;
    }
    for (char c : host) {
      if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.'))
        return std::nullopt;
    }
  }
  int port = tesspipe::DefaultPort;
  if (!rest.empty()) {
    if (rest.front() != ':' || rest.size() < 2 || rest.size() > 6) return std::nullopt;
    port = 0;
    for (char c : rest.substr(1)) {
      if (c < '0' || c > '9') return std::nullopt;
      port = port * 10 + (c - '0');
    }
    if (port < 1 || port > 65535) return std::nullopt;
  }
  return std::make_pair(host, port);
}

}  // namespace tessivo
