#include "options.hpp"

#include <charconv>

#include "registry.hpp"
#include "tess/devicename.hpp"
#include "tess/fmt.hpp"
#include "tess/utf8.hpp"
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

// Where the program name at the start of a raw command line ends, read as the C
// runtime reads it: up to the closing quote when quoted, else up to white space.
size_t programNameEnd(std::string_view raw) {
  if (raw.starts_with('"')) {
    size_t close = raw.find('"', 1);
    return close == std::string_view::npos ? raw.size() : close + 1;
  }
  size_t end = raw.find_first_of(" \t");
  return end == std::string_view::npos ? raw.size() : end;
}

}  // namespace

std::optional<std::string> rawDirectory(std::string_view raw) {
  // A "/D=" inside the program's own path ("C:\Apps /D=x\setup.exe") is not a switch.
  for (size_t i = programNameEnd(raw); i + 3 <= raw.size(); ++i) {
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
  bool recorded = false;
  if (candidate.empty()) {
    candidate = readString(p, UninstallKey(m), "InstallLocation");
    recorded = !candidate.empty();
  }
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
  // A folder given by the user is refused as typed, before Windows would quietly make
  // another of it; a recorded one (perhaps written before these checks) only follows
  // the system's naming, which is where its files are.
  if (!recorded) {
    if (auto s = checkDirectoryNames(abs); !s) return tess::fail(s.error());
  }
  auto full = p.fullPathName(abs);
  if (!full) return tess::fail(full.error());
  std::string dir = winpath::clean(*full);
  if (winpath::volume(dir).empty())
    return tess::fail(errorf("%q is not an absolute directory", dir));
  if (winpath::isRoot(dir)) return tess::fail("cannot install into a volume root");
  if (auto s = checkDirectoryNames(dir); !s) return tess::fail(s.error());
  if (auto s = checkDirectoryLength(dir, m); !s) return tess::fail(s.error());
  return dir;
}

Status checkDirectoryNames(std::string_view dir) {
  std::string_view rest = dir.substr(winpath::volume(dir).size());
  size_t start = 0;
  while (start < rest.size()) {
    size_t end = start;
    while (end < rest.size() && !isSep(rest[end])) ++end;
    std::string_view e = rest.substr(start, end - start);
    start = end + 1;
    if (e.empty() || e == "." || e == "..") continue;
    for (char c : e) {
      if (c == ':')
        return tess::fail(
            errorf("cannot install into \"%s\": a folder name cannot hold \":\", which Windows "
                   "reads as a stream of a file",
                   dir));
      if (static_cast<unsigned char>(c) < 0x20 ||
          std::string_view("<>\"|?*").find(c) != std::string_view::npos)
        return tess::fail(errorf("cannot install into \"%s\": a folder name cannot hold %q", dir,
                                 std::string(1, c)));
    }
    if (tess::isReservedDeviceName(e))
      return tess::fail(
          errorf("cannot install into \"%s\": \"%s\" is a device name on Windows", dir, e));
    if (e.back() == '.' || e.back() == ' ')
      return tess::fail(
          errorf("cannot install into \"%s\": the folder name \"%s\" ends in a dot or a space, "
                 "which Windows drops",
                 dir, e));
  }
  return {};
}

size_t utf16Length(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size();) n += tess::decodeRune(s, i) >= 0x10000 ? 2 : 1;
  return n;
}

Status checkDirectoryLength(std::string_view dir, const Manifest& m) {
  std::string longest = "Uninstall.exe";
  auto consider = [&](std::string_view name) {
    if (utf16Length(name) > utf16Length(longest)) longest = name;
  };
  consider(kInstalledListName);
  for (const auto& f : m.Files) consider(f);
  for (const auto& d : m.Dirs) consider(d);
  for (char& c : longest) {
    if (c == '/') c = '\\';
  }
  const size_t length = utf16Length(joinPath(dir, longest));
  if (length >= kMaxPath)
    return tess::fail(
        errorf("cannot install into \"%s\": the folder is too long, as \"%s\" in it would have a "
               "path of %d "
               "characters and Windows allows %d",
               dir, longest, length, kMaxPath - 1));
  return {};
}

bool sameDirectory(std::string_view a, std::string_view b) {
  if (a.empty() || b.empty()) return false;
  return equalFold(winpath::clean(a), winpath::clean(b));
}

bool sameDirectory(Platform& p, std::string_view a, std::string_view b) {
  if (a.empty() || b.empty()) return false;
  return sameDirectory(a, b) || p.sameFileIdentity(std::string(a), std::string(b));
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
