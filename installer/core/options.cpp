#include "options.hpp"

#include <charconv>

#include "registry.hpp"
#include "tess/fmt.hpp"
#include "text.hpp"

namespace tessinst {

using tess::errorf;

const Error errInstallationCancelled = Error::Fixed("installation cancelled");

namespace {

// Decimal, or hexadecimal after "0x"/"0X"; a leading zero does not mean octal.
std::optional<uint16_t> parseLanguage(std::string_view s) {
  int base = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  }
  if (s.empty()) return std::nullopt;
  unsigned v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
  if (ec != std::errc() || end != s.data() + s.size() || v == 0 || v > 0xFFFF) return std::nullopt;
  return static_cast<uint16_t>(v);
}

std::string_view trimSpace(std::string_view s) {
  constexpr std::string_view ws = " \t\r\n\v\f";
  size_t a = s.find_first_not_of(ws);
  if (a == std::string_view::npos) return {};
  size_t b = s.find_last_not_of(ws);
  return s.substr(a, b - a + 1);
}

bool isSep(char c) { return c == '\\' || c == '/'; }

}  // namespace

std::optional<std::string> rawDirectory(std::string_view raw) {
  for (size_t i = 0; i + 3 <= raw.size(); ++i) {
    if (raw[i] != '/' || (raw[i + 1] != 'D' && raw[i + 1] != 'd') || raw[i + 2] != '=') continue;
    if (i != 0 && raw[i - 1] != ' ' && raw[i - 1] != '"') continue;
    std::string_view text = trimSpace(raw.substr(i + 3));
    if (i != 0 && raw[i - 1] == '"') {
      if (text.ends_with('"')) text.remove_suffix(1);
    } else if (text.starts_with('"')) {
      text.remove_prefix(1);
      if (text.ends_with('"')) text.remove_suffix(1);
    }
    return std::string(text);
  }
  return std::nullopt;
}

Status arguments(const std::vector<std::string>& args, std::string_view raw, options& out) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (equalFold(a, "/S")) {
      out.silent = true;
    } else if (equalFold(a, "/RELAUNCH")) {
      out.relaunch = true;
    } else if (startsWithFold(a, "/LANG=")) {
      auto v = parseLanguage(std::string_view(a).substr(6));
      if (!v) return tess::fail("/LANG needs a Windows UI language ID, such as 2052");
      out.language = *v;
    } else if (startsWithFold(a, "/D=")) {
      // Everything after "/D=" is the directory, spaces and all.
      std::string dir = a.substr(3);
      for (size_t j = i + 1; j < args.size(); ++j) dir += " " + args[j];
      if (auto r = rawDirectory(raw)) dir = std::move(*r);
      if (dir.empty()) return tess::fail("/D needs an installation directory");
      out.directory = std::move(dir);
      return {};
    } else if (a.starts_with("--wexo-uninstall-from=")) {
      out.uninstallFrom = a.substr(22);
    } else {
      return tess::fail(errorf("unknown installer argument %q", a));
    }
  }
  return {};
}

namespace winpath {

std::string_view volume(std::string_view p) {
  if (p.size() >= 2 && p[1] == ':' &&
      ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z')))
    return p.substr(0, 2);
  // \\server\share: two separators, a host, a separator, a share.
  if (p.size() >= 5 && isSep(p[0]) && isSep(p[1]) && !isSep(p[2])) {
    size_t host = 2;
    while (host < p.size() && !isSep(p[host])) ++host;
    if (host + 1 < p.size() && !isSep(p[host + 1])) {
      size_t share = host + 1;
      while (share < p.size() && !isSep(p[share])) ++share;
      return p.substr(0, share);
    }
  }
  return {};
}

std::string clean(std::string_view p) {
  std::string vol(volume(p));
  for (char& c : vol) {
    if (c == '/') c = '\\';
  }
  std::string_view rest = p.substr(vol.size());
  bool rooted = !rest.empty() && isSep(rest[0]);
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (start <= rest.size()) {
    size_t end = start;
    while (end < rest.size() && !isSep(rest[end])) ++end;
    std::string_view e = rest.substr(start, end - start);
    if (e.empty() || e == ".") {
    } else if (e == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(e);
      }
    } else {
      parts.push_back(e);
    }
    start = end + 1;
  }
  std::string out = vol;
  if (rooted) out += '\\';
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += '\\';
    out += parts[i];
  }
  if (out.empty()) return std::string(".");
  return out;
}

std::string absolute(std::string_view p, std::string_view cwd) {
  std::string_view vol = volume(p);
  std::string_view rest = p.substr(vol.size());
  bool rooted = !rest.empty() && isSep(rest[0]);
  if (rooted && !vol.empty()) return clean(p);
  if (rooted) return clean(std::string(volume(cwd)) + std::string(p));
  if (!vol.empty() && !equalFold(vol, volume(cwd))) {
    // "D:dir" with the current directory elsewhere: relative to D:'s root.
    return clean(std::string(vol) + "\\" + std::string(rest));
  }
  return clean(std::string(cwd) + "\\" + std::string(rest));
}

bool isRoot(std::string_view c) {
  std::string_view vol = volume(c);
  std::string_view rest = c.substr(vol.size());
  return !vol.empty() && (rest.empty() || rest == "\\");
}

}  // namespace winpath

Result<std::string> installationDirectory(Platform& p, const std::string& requested,
                                          const Manifest& m) {
  std::string candidate = requested;
  if (candidate.empty()) candidate = readString(p, UninstallKey(m), "InstallLocation");
  if (candidate.empty()) {
    std::string local = p.environment("LOCALAPPDATA");
    if (local.empty()) return tess::fail("cannot find the local application data folder");
    candidate = local + "\\Programs\\" + m.Name;
  }
  auto cwd = p.currentDirectory();
  if (!cwd) return tess::fail(cwd.error());
  std::string abs = winpath::absolute(candidate, *cwd);
  if (winpath::volume(abs).empty())
    return tess::fail(errorf("%q is not an absolute directory", abs));
  if (winpath::isRoot(abs)) return tess::fail("cannot install into a volume root");
  return abs;
}

bool sameDirectory(std::string_view a, std::string_view b) {
  if (a.empty() || b.empty()) return false;
  return equalFold(winpath::clean(a), winpath::clean(b));
}

Manifest displayManifest(const Manifest& m, uint16_t language) {
  Manifest d = m;
  const tessinst::Name* pick = nullptr;
  for (const auto& n : m.Names) {
    if (n.Language == language) {
      pick = &n;
      break;
    }
  }
  for (size_t i = 0; !pick && i < m.Names.size(); ++i) {
    if ((m.Names[i].Language & 0x3FF) == (language & 0x3FF)) pick = &m.Names[i];
  }
  if (pick) d.Name = pick->Text;
  return d;
}

}  // namespace tessinst
