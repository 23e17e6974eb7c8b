#include "registry.hpp"

#include "options.hpp"
#include "tess/fmt.hpp"
#include "tess/utf8.hpp"
#include "text.hpp"

namespace tessinst {

using tess::errorf;

namespace {

void putUnit(std::vector<std::byte>& out, uint32_t u) {
  out.push_back(static_cast<std::byte>(u & 0xFF));
  out.push_back(static_cast<std::byte>(u >> 8));
}

// Appends text as UTF-16 units without a terminator; false when it holds NUL.
bool appendUtf16(std::vector<std::byte>& out, std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    char32_t c = tess::decodeRune(text, i);
    if (c == 0) return false;
    if (c >= 0x10000) {
      c -= 0x10000;
      putUnit(out, 0xD800 + (c >> 10));
      putUnit(out, 0xDC00 + (c & 0x3FF));
    } else {
      putUnit(out, c);
    }
  }
  return true;
}

uint32_t unitAt(std::span<const std::byte> d, size_t i) {
  return std::to_integer<uint32_t>(d[2 * i]) | std::to_integer<uint32_t>(d[2 * i + 1]) << 8;
}

// Decodes units [from, to) of d.
std::string decodeUnits(std::span<const std::byte> d, size_t from, size_t to) {
  std::string out;
  for (size_t i = from; i < to; ++i) {
    uint32_t u = unitAt(d, i);
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < to) {
      uint32_t lo = unitAt(d, i + 1);
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        tess::appendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
        ++i;
        continue;
      }
    }
    tess::appendUtf8(out, u >= 0xD800 && u <= 0xDFFF ? 0xFFFD : u);
  }
  return out;
}

std::string recordKey(const Manifest& m, std::string_view sub) {
  return UninstallKey(m) + "\\" + std::string(sub);
}

std::string classKey(std::string_view name) {
  return std::string(kClassesKey) + "\\" + std::string(name);
}

std::string openCommandKey(std::string_view cls) {
  return classKey(cls) + "\\shell\\open\\command";
}

std::string_view trimQuotes(std::string_view s) {
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  return s;
}

// The entries of a Path value: split at every ";" outside double quotes, since a
// folder whose name holds ";" stands in quotes there.
std::vector<std::string> pathEntries(std::string_view s) {
  std::vector<std::string> out(1);
  bool quoted = false;
  for (char c : s) {
    if (c == '"') quoted = !quoted;
    if (c == ';' && !quoted) {
      out.emplace_back();
    } else {
      out.back() += c;
    }
  }
  return out;
}

}  // namespace

std::string joinPath(std::string_view dir, std::string_view name) {
  std::string out(dir);
  if (!out.empty() && out.back() != '\\' && out.back() != '/') out += '\\';
  out += name;
  return out;
}

Result<std::vector<std::byte>> encodeText(std::string_view text) {
  std::vector<std::byte> out;
  if (!appendUtf16(out, text)) return tess::fail("text holds a NUL character");
  putUnit(out, 0);
  return out;
}

std::string decodeText(std::span<const std::byte> data) {
  size_t n = data.size() / 2, end = 0;
  while (end < n && unitAt(data, end) != 0) ++end;
  return decodeUnits(data, 0, end);
}

Result<std::vector<std::byte>> encodeMultiString(const std::vector<std::string>& list) {
  std::vector<std::byte> out;
  for (const auto& e : list) {
    if (e.empty() || !appendUtf16(out, e))
      return tess::fail(errorf("invalid multi-string entry %q", e));
    putUnit(out, 0);
  }
  putUnit(out, 0);
  return out;
}

std::vector<std::string> decodeMultiString(std::span<const std::byte> data) {
  std::vector<std::string> out;
  if (data.size() < 2 || data.size() % 2 != 0) return out;
  size_t n = data.size() / 2;
  for (size_t start = 0; start < n;) {
    size_t end = start;
    while (end < n && unitAt(data, end) != 0) ++end;
    if (end == n || end == start) break;  // unterminated last entry, or the final zero
    out.push_back(decodeUnits(data, start, end));
    start = end + 1;
  }
  return out;
}

std::string readString(Platform& p, const std::string& key, const std::string& name) {
  auto v = p.readValue(key, name);
  if (!v || (v->type != kRegSz && v->type != kRegExpandSz) || v->data.size() % 2 != 0) return {};
  return decodeText(v->data);
}

Status writeText(Platform& p, const std::string& key, const std::string& name,
                 std::string_view text, uint32_t type) {
  auto data = encodeText(text);
  if (!data) return tess::fail(data.error());
  return p.writeValue(key, name, type, *data);
}

std::vector<std::string> readMultiString(Platform& p, const std::string& key,
                                         const std::string& name) {
  auto v = p.readValue(key, name);
  if (!v || v->type != kRegMultiSz) return {};
  return decodeMultiString(v->data);
}

Status writeMultiString(Platform& p, const std::string& key, const std::string& name,
                        const std::vector<std::string>& list) {
  if (list.empty()) return p.deleteValue(key, name);
  auto data = encodeMultiString(list);
  if (!data) return tess::fail(data.error());
  return p.writeValue(key, name, kRegMultiSz, *data);
}

Status registerUninstall(Platform& p, const std::string& dir, const std::string& pathAddedDir,
                         const Manifest& m) {
  const std::string key = UninstallKey(m);
  const std::string uninstall = tess::sprintf("\"%s\"", joinPath(dir, "Uninstall.exe"));
  const std::string quiet = tess::sprintf("%s /S", uninstall);
  std::vector<std::pair<const char*, std::string>> texts = {
      {"DisplayName", m.Name},
      {"DisplayVersion", m.Version},
      {"DisplayIcon", joinPath(dir, m.Exe)},
      {"InstallLocation", dir},
      {"UninstallString", uninstall},
      {"QuietUninstallString", quiet},
  };
  if (!m.Publisher.empty()) texts.emplace_back("Publisher", m.Publisher);
  for (const auto& [name, value] : texts) {
    if (auto s = writeText(p, key, name, value); !s) return s;
  }
  if (!pathAddedDir.empty()) {
    if (auto s = writeText(p, key, "WexoPathAddedDir", pathAddedDir); !s) return s;
  } else if (auto s = p.deleteValue(key, "WexoPathAddedDir"); !s) {
    return s;
  }
  const std::byte one[4] = {std::byte{1}, std::byte{0}, std::byte{0}, std::byte{0}};
  for (const char* name : {"NoModify", "NoRepair"}) {
    if (auto s = p.writeValue(key, name, kRegDword, one); !s) return s;
  }
  if (auto s = writeMultiString(p, key, "WexoInstalledFiles", m.Files); !s) return s;
  return writeMultiString(p, key, "WexoInstalledDirs", m.Dirs);
}

installedRecord readInstalledRecord(Platform& p, const Manifest& m) {
  return {readMultiString(p, UninstallKey(m), "WexoInstalledFiles"),
          readMultiString(p, UninstallKey(m), "WexoInstalledDirs")};
}

Result<bool> foreignDeclaration(Platform& p, const std::string& cls, const std::string& command) {
  auto there = p.keyExists(cls);
  if (!there) return tess::fail(there.error());
  if (!*there) return false;
  std::string current = readString(p, cls + "\\shell\\open\\command", "");
  return current.empty() || !equalFold(current, command);
}

Status registerDeclarations(Platform& p, const std::string& dir, const Manifest& m) {
  if (auto s = removeDeclarations(p, m); !s) return s;
  const std::string exe = joinPath(dir, m.Exe);
  const std::string icon = "\"" + exe + "\",0";
  const std::string openCmd = "\"" + exe + "\" \"%1\"";
  const std::string urlCmd = "\"" + exe + "\" -- \"%1\"";
  using Write = std::pair<std::string, std::pair<std::string, std::string>>;  // key, name, data
  auto writeAll = [&](const std::vector<Write>& writes) -> Status {
    for (const auto& [key, nv] : writes) {
      if (auto s = writeText(p, key, nv.first, nv.second); !s) return s;
    }
    return {};
  };

  for (const auto& ft : m.FileTypes) {
    const std::string cls = classKey(ft.ProgID);
    auto foreign = foreignDeclaration(p, cls, openCmd);
    if (!foreign) return tess::fail(foreign.error());
    if (*foreign) continue;
    const std::string rec = recordKey(m, "FileTypes\\" + ft.ProgID);
    std::vector<Write> writes = {
        {cls, {"", ft.Name}},
        {cls + "\\DefaultIcon", {"", icon}},
        {cls + "\\shell\\open\\command", {"", openCmd}},
        {rec, {"", openCmd}},
    };
    for (const auto& ext : ft.Extensions) {
      writes.push_back({classKey("." + ext) + "\\OpenWithProgids", {ft.ProgID, ""}});
      writes.push_back({rec, {ext, ""}});
    }
    if (auto s = writeAll(writes); !s) return s;
  }
  for (const auto& scheme : m.URLSchemes) {
    const std::string cls = classKey(scheme);
    auto foreign = foreignDeclaration(p, cls, urlCmd);
    if (!foreign) return tess::fail(foreign.error());
    if (*foreign) continue;
    if (auto s = writeAll({
            {cls, {"", "URL:" + m.Name}},
            {cls, {"URL Protocol", ""}},
            {cls + "\\DefaultIcon", {"", icon}},
            {cls + "\\shell\\open\\command", {"", urlCmd}},
            {recordKey(m, "URLSchemes"), {scheme, urlCmd}},
        });
        !s)
      return s;
  }
  p.notifyAssociationsChanged();
  return {};
}

Status removeDeclarations(Platform& p, const Manifest& m) {
  const std::string types = recordKey(m, "FileTypes");
  auto progIDs = p.keyNames(types, false);
  if (!progIDs) return tess::fail(progIDs.error());
  for (const auto& progID : *progIDs) {
    const std::string rec = types + "\\" + progID;
    std::string recorded = readString(p, rec, "");
    if (!recorded.empty() && equalFold(recorded, readString(p, openCommandKey(progID), ""))) {
      auto exts = p.keyNames(rec, true);
      if (!exts) return tess::fail(exts.error());
      for (const auto& ext : *exts) {
        if (ext.empty()) continue;
        const std::string extKey = classKey("." + ext);
        if (auto s = p.deleteValue(extKey + "\\OpenWithProgids", progID); !s) return s;
        p.deleteEmptyKey(extKey + "\\OpenWithProgids");
        p.deleteEmptyKey(extKey);
      }
      if (auto s = p.deleteTree(classKey(progID)); !s) return s;
    }
    if (auto s = p.deleteTree(rec); !s) return s;
  }
  p.deleteEmptyKey(types);

  const std::string schemes = recordKey(m, "URLSchemes");
  auto names = p.keyNames(schemes, true);
  if (!names) return tess::fail(names.error());
  for (const auto& scheme : *names) {
    std::string recorded = readString(p, schemes, scheme);
    if (!recorded.empty() && equalFold(recorded, readString(p, openCommandKey(scheme), ""))) {
      if (auto s = p.deleteTree(classKey(scheme)); !s) return s;
    }
    if (auto s = p.deleteValue(schemes, scheme); !s) return s;
  }
  p.deleteEmptyKey(schemes);
  p.notifyAssociationsChanged();
  return {};
}

Result<bool> updatePath(Platform& p, const std::string& dir, bool remove) {
  const std::string key(kEnvironmentKey);
  uint32_t type = kRegExpandSz;
  std::string text;
  if (auto v = p.readValue(key, "Path"); v) {
    if (v->type != kRegSz && v->type != kRegExpandSz)
      return tess::fail("the user Path is not a string registry value");
    type = v->type;
    text = decodeText(v->data);
  } else if (!v.error().is(errRegistryNotFound)) {
    return tess::fail(v.error());
  }

  const std::string want = winpath::clean(dir);
  auto matches = [&](const std::string& entry) {
    std::string e(trimQuotes(tess::trimSpace(entry)));
    return equalFold(winpath::clean(p.expandEnvironment(e)), want);
  };
  std::vector<std::string> entries = pathEntries(text);
  std::vector<std::string> next;
  bool matched = false;
  for (const auto& e : entries) {
    if (matches(e)) {
      matched = true;
      if (remove) continue;
    }
    next.push_back(e);
  }
  if (remove && !matched) return false;
  if (!remove) {
    if (matched) return false;
    if (text.empty()) next.clear();
    next.push_back(dir.find(';') == std::string::npos ? dir : "\"" + dir + "\"");
  }
  std::string joined;
  for (size_t i = 0; i < next.size(); ++i) joined += (i ? ";" : "") + next[i];
  if (auto s = writeText(p, key, "Path", joined, type); !s) return tess::fail(s.error());
  p.broadcastEnvironmentChange();
  return true;
}

std::string commandProgram(std::string_view command) {
  if (command.starts_with('"')) {
    command.remove_prefix(1);
    return std::string(command.substr(0, command.find('"')));
  }
  return std::string(command.substr(0, command.find_first_of(" \t")));
}

bool sameFile(Platform& p, const std::string& a, const std::string& b) {
  if (equalFold(winpath::clean(a), winpath::clean(b))) return true;
  return p.sameFileIdentity(a, b);
}

Status removeLoginEntry(Platform& p, const std::string& dir, const Manifest& m) {
  std::string program = commandProgram(readString(p, std::string(kRunKey), m.ID));
  if (program.empty() || !sameFile(p, program, joinPath(dir, m.Exe))) return {};
  if (auto s = p.deleteValue(std::string(kRunKey), m.ID); !s) return s;
  return p.deleteValue(std::string(kStartupApprovedKey), m.ID);
}

}  // namespace tessinst
