#include "config.hpp"

#include <nlohmann/json.hpp>

#include "tess/devicename.hpp"
#include "tess/fmt.hpp"
#include "text.hpp"

namespace tessinst {

using json = nlohmann::json;
using tess::errorf;

namespace {

// json.get would throw on a type mismatch; every value is checked before it is read.
Status readString(const json& obj, const char* key, std::string& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return {};
  if (!it->is_string()) return tess::fail(errorf("installer manifest: %s is not a string", key));
  out = it->get<std::string>();
  return {};
}

Status readBool(const json& obj, const char* key, bool& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return {};
  if (!it->is_boolean()) return tess::fail(errorf("installer manifest: %s is not a boolean", key));
  out = it->get<bool>();
  return {};
}

Status readStrings(const json& obj, const char* key, std::vector<std::string>& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return {};
  if (!it->is_array()) return tess::fail(errorf("installer manifest: %s is not a list", key));
  for (const auto& v : *it) {
    if (!v.is_string()) return tess::fail(errorf("installer manifest: %s holds a non-string", key));
    out.push_back(v.get<std::string>());
  }
  return {};
}

bool hasAny(std::string_view s, std::string_view chars) {
  return s.find_first_of(chars) != std::string_view::npos;
}

constexpr std::string_view kSlashes("\\/\0", 3);

std::vector<std::string_view> split(std::string_view p, char sep) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (;;) {
    size_t i = p.find(sep, start);
    out.push_back(p.substr(start, i - start));
    if (i == std::string_view::npos) return out;
    start = i + 1;
  }
}

}  // namespace

Result<Manifest> DecodeManifest(std::string_view text) {
  json doc = json::parse(text, nullptr, false);
  if (doc.is_discarded()) return tess::fail("installer manifest: invalid JSON");
  if (!doc.is_object()) return tess::fail("installer manifest: not a JSON object");
  Manifest m;
  Status s;
  auto run = [&](Status r) {
    if (s && !r) s = std::move(r);
  };
  run(readString(doc, "ID", m.ID));
  run(readString(doc, "Name", m.Name));
  run(readString(doc, "Version", m.Version));
  run(readString(doc, "Exe", m.Exe));
  run(readString(doc, "Publisher", m.Publisher));
  run(readBool(doc, "ARM64", m.ARM64));
  run(readBool(doc, "Command", m.Command));
  run(readBool(doc, "Uninstall", m.Uninstall));
  run(readStrings(doc, "Files", m.Files));
  run(readStrings(doc, "Dirs", m.Dirs));
  run(readStrings(doc, "BeforeUninstall", m.BeforeUninstall));
  run(readStrings(doc, "RemoveOnUninstall", m.RemoveOnUninstall));
  run(readStrings(doc, "URLSchemes", m.URLSchemes));
  if (!s) return tess::fail(s.error());

  if (auto it = doc.find("FileTypes"); it != doc.end() && !it->is_null()) {
    if (!it->is_array()) return tess::fail("installer manifest: FileTypes is not a list");
    for (const auto& v : *it) {
      if (!v.is_object()) return tess::fail("installer manifest: FileTypes holds a non-object");
      FileType ft;
      run(readString(v, "ProgID", ft.ProgID));
      run(readString(v, "Name", ft.Name));
      run(readStrings(v, "Extensions", ft.Extensions));
      if (!s) return tess::fail(s.error());
      m.FileTypes.push_back(std::move(ft));
    }
  }
  if (auto it = doc.find("Names"); it != doc.end() && !it->is_null()) {
    if (!it->is_array()) return tess::fail("installer manifest: Names is not a list");
    for (const auto& v : *it) {
      if (!v.is_object()) return tess::fail("installer manifest: Names holds a non-object");
      tessinst::Name n;
      if (auto l = v.find("Language"); l != v.end() && !l->is_null()) {
        if (!l->is_number_unsigned() || l->get<uint64_t>() > 0xFFFF)
          return tess::fail("installer manifest: Language is not a 16-bit language ID");
        n.Language = static_cast<uint16_t>(l->get<uint64_t>());
      }
      run(readString(v, "Text", n.Text));
      if (!s) return tess::fail(s.error());
      m.Names.push_back(std::move(n));
    }
  }
  return m;
}

bool ValidPath(std::string_view p) {
  if (p.empty() || p == "." || p.front() == '/') return false;
  if (hasAny(p, std::string_view("\\:\0", 3))) return false;
  for (auto e : split(p, '/')) {
    if (e.empty() || e == "." || e == "..") return false;
  }
  return true;
}

Status localizePath(std::string_view p) {
  for (auto e : split(p, '/')) {
    if (tess::isReservedDeviceName(e)) return tess::fail("invalid path");
  }
  return {};
}

std::string UninstallKey(const Manifest& m) {
  return "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + m.ID;
}

Status Validate(const Manifest& m) {
  if (m.ID.empty() || hasAny(m.ID, kSlashes) || m.Name.empty() ||
      m.Name.find('\0') != std::string::npos || !ValidPath(m.Exe) ||
      m.Exe.find('/') != std::string::npos)
    return tess::fail("invalid installer identity or executable");

  if (!m.RemoveOnUninstall.empty()) {
    std::vector<std::string_view> paths{m.ID};
    paths.insert(paths.end(), m.RemoveOnUninstall.begin(), m.RemoveOnUninstall.end());
    for (auto p : paths) {
      if (!ValidPath(p) || hasAny(p, "*?\"<>|\r\n"))
        return tess::fail(errorf("invalid uninstall data path %q", p));
      if (auto l = localizePath(p); !l)
        return tess::fail(errorf("invalid uninstall data path %q: %w", p, l.error()));
      for (auto e : split(p, '/')) {
        if (e.back() == '.' || e.back() == ' ')
          return tess::fail(errorf("invalid uninstall data path %q", p));
      }
    }
  }

  bool exeListed = false;
  for (size_t i = 0; i < m.Files.size(); ++i) {
    const auto& f = m.Files[i];
    bool bad = !ValidPath(f) || equalFold(f, "uninstall.exe") || equalFold(f, kInstalledListName);
    for (size_t j = 0; j < i && !bad; ++j) bad = equalFold(f, m.Files[j]);
    if (bad) return tess::fail(errorf("invalid or duplicate installer file %q", f));
    exeListed = exeListed || equalFold(f, m.Exe);
  }
  if (!exeListed) return tess::fail("installer payload has no application executable");

  for (const auto& d : m.Dirs) {
    if (!ValidPath(d)) return tess::fail(errorf("invalid installer directory %q", d));
  }
  for (const auto& ft : m.FileTypes) {
    if (ft.ProgID.empty() || hasAny(ft.ProgID, kSlashes))
      return tess::fail("invalid installer ProgID");
    for (const auto& e : ft.Extensions) {
      if (e.empty() || e.front() == '.' || hasAny(e, kSlashes))
        return tess::fail("invalid installer extension");
    }
  }
  for (const auto& s : m.URLSchemes) {
    if (s.empty() || hasAny(s, kSlashes)) return tess::fail("invalid installer URL scheme");
  }
  return {};
}

}  // namespace tessinst
