// Removal of an installation's files, the application's data paths and a legacy
// updater, every name through a rooted directory handle.
#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>

#include "extract.hpp"
#include "flow.hpp"
#include "tess/fmt.hpp"
#include "tess/text.hpp"
#include "text.hpp"

namespace tessinst {

using tess::errorf;

namespace {

size_t depth(std::string_view p) {
  return static_cast<size_t>(std::count(p.begin(), p.end(), '/'));
}

bool isAbsolute(std::string_view p) {
  if (p.starts_with('/')) return true;  // a POSIX host's own paths, in tests
  std::string_view vol = winpath::volume(p);
  return !vol.empty() && p.size() > vol.size() && (p[vol.size()] == '\\' || p[vol.size()] == '/');
}

}  // namespace

namespace {

// Removes files (and the list of installed files), their staged and backup leftovers,
// then the emptied directories among dirs and the files' ancestors, then dir itself
// when it is empty. Uninstall.exe goes only when keepUninstaller is false.
Status removeFiles(Platform& p, const std::string& dir, const std::vector<std::string>& files,
                   const std::vector<std::string>& dirs, bool keepUninstaller) {
  {
    auto root = p.openRooted(dir);
    if (!root) {
      if (root.error().is(errNotExist)) return {};
      return tess::fail(root.error());
    }
    std::vector<std::string> removal;
    std::set<std::string> listed;
    auto add = [&](const std::string& f) {
      if (!ValidPath(f)) return;
      if (keepUninstaller && equalFold(f, "Uninstall.exe")) return;
      if (listed.insert(foldCase(f)).second) removal.push_back(f);
    };
    for (const auto& f : files) add(f);
    if (!keepUninstaller) add("Uninstall.exe");
    add(std::string(kInstalledListName));

    std::vector<std::string> swept = removal;
    swept.emplace_back("Uninstall.exe");
    removeLeftovers(**root, swept);

    Status result;
    std::map<std::string, std::string> candidates;
    for (const auto& f : removal) {
      auto s = (*root)->removeFile(f);
      if (!s && !s.error().is(errNotExist) && result) result = std::move(s);
      collectAncestorDirs(candidates, f);
    }
    for (const auto& d : dirs) {
      if (!ValidPath(d)) continue;
      candidates.try_emplace(foldCase(d), d);
      collectAncestorDirs(candidates, d);
    }
    std::vector<std::string> order;
    for (const auto& [key, spelling] : candidates) order.push_back(spelling);
    std::stable_sort(order.begin(), order.end(),
                     [](const auto& a, const auto& b) { return depth(a) > depth(b); });
    for (const auto& d : order) (void)(*root)->removeDir(d);  // only empty ones go
    if (!result) return result;
  }
  RemoveIfEmpty(p, dir);
  return {};
}

}  // namespace

void RemoveIfEmpty(Platform& p, const std::string& dir) {
  std::string_view parent = parentPath(dir);
  if (!parent.empty()) {
    if (auto up = p.openRooted(std::string(parent)); up)
      (void)(*up)->removeDir(tess::lastPathElement(dir));
  }
}

namespace {

template <class A, class B>
std::vector<std::string> joined(const A& a, const B& b) {
  std::vector<std::string> out(a.begin(), a.end());
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

// Bounds what a list found in a folder can make the uninstaller read.
constexpr size_t kInstalledListLimit = 1 << 20;

}  // namespace

Status RemoveInstalled(Platform& p, const std::string& dir, const std::vector<std::string>& files,
                       const std::vector<std::string>& dirs, bool keepUninstaller,
                       const Manifest& m) {
  if (auto s = Validate(m); !s) return s;
  return removeFiles(p, dir, joined(m.Files, files), joined(m.Dirs, dirs), keepUninstaller);
}

Status RemoveListed(Platform& p, const std::string& dir, const installedRecord& listed,
                    const Manifest& m) {
  if (auto s = Validate(m); !s) return s;
  return removeFiles(p, dir, listed.files, listed.dirs, true);
}

Status writeInstalledList(Platform& p, const std::string& dir, const Manifest& m) {
  auto root = p.openRooted(dir);
  if (!root) return tess::fail(root.error());
  const std::string name(kInstalledListName);
  nlohmann::json doc = {{"ID", m.ID}, {"Files", m.Files}, {"Dirs", m.Dirs}};
  const std::string text = doc.dump(2) + "\n";
  if (auto s = (*root)->removeFile(name); !s && !s.error().is(errNotExist)) return s;
  auto file = (*root)->createExclusive(name);
  if (!file) return tess::fail(file.error());
  Status w = (*file)->write(std::as_bytes(std::span(text.data(), text.size())));
  Status c = (*file)->close();
  return !w ? w : c;
}

std::optional<installedRecord> readInstalledList(Platform& p, const std::string& dir,
                                                 const Manifest& m) {
  auto root = p.openRooted(dir);
  if (!root) return std::nullopt;
  auto text = (*root)->readFile(kInstalledListName, kInstalledListLimit);
  if (!text) return std::nullopt;
  nlohmann::json doc = nlohmann::json::parse(*text, nullptr, false);
  if (!doc.is_object() || doc.value("ID", nlohmann::json()) != m.ID) return std::nullopt;
  installedRecord r;
  for (auto [key, out] : {std::pair{"Files", &r.files}, std::pair{"Dirs", &r.dirs}}) {
    auto it = doc.find(key);
    if (it == doc.end() || !it->is_array()) continue;
    for (const auto& v : *it) {
      if (v.is_string() && ValidPath(v.get<std::string>())) out->push_back(v.get<std::string>());
    }
  }
  return r;
}

Status removeDataPath(RootedDir& root, std::string_view path) {
  size_t slash = path.find('/');
  if (slash == std::string_view::npos) {
    auto s = root.removeAll(path);
    if (!s && s.error().is(errNotExist)) return {};
    return s;
  }
  std::string_view head = path.substr(0, slash);
  auto id = root.identity(head);
  if (!id) {
    if (id.error().is(errNotExist)) return {};
    return tess::fail(id.error());
  }
  if (!id->directory || id->link) return tess::fail(errorf("%q is not a data directory", head));
  auto sub = root.openDir(head);
  if (!sub) return tess::fail(sub.error());
  auto self = (*sub)->selfIdentity();
  if (!self) return tess::fail(self.error());
  // Replaced between the look and the opening: never descend into something else.
  if (!self->sameFile(*id))
    return tess::fail(errorf("data directory %q changed during uninstall", head));
  return removeDataPath(**sub, path.substr(slash + 1));
}

Status removeAppData(Platform& p, const std::string& appData, const Manifest& m) {
  if (m.RemoveOnUninstall.empty()) return {};
  if (!isAbsolute(appData)) return tess::fail("missing or relative APPDATA");
  auto root = p.openRooted(appData);
  if (!root) {
    if (root.error().is(errNotExist)) return {};
    return tess::fail(root.error());
  }
  for (const auto& entry : m.RemoveOnUninstall) {
    if (auto s = removeDataPath(**root, m.ID + "/" + entry); !s)
      return tess::fail(errorf("removing app data %q: %w", entry, s.error()));
  }
  return {};
}

Status RemoveLegacyUpdater(Platform& p, const std::string& dir, const Manifest& m) {
  for (const auto& f : m.Files) {
    if (equalFold(f, "WinSparkle.dll")) return {};
  }
  auto root = p.openRooted(dir);
  if (!root) {
    if (root.error().is(errNotExist)) return {};
    return tess::fail(root.error());
  }
  auto s = (*root)->removeFile("WinSparkle.dll");
  if (!s && !s.error().is(errNotExist)) return s;
  return {};
}

}  // namespace tessinst
