// Removal of an installation's files, the application's data paths and a legacy
// updater, every name through a rooted directory handle.
#include <algorithm>
#include <map>

#include "extract.hpp"
#include "flow.hpp"
#include "tess/fmt.hpp"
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

Status RemoveInstalled(Platform& p, const std::string& dir, const std::vector<std::string>& files,
                       const std::vector<std::string>& dirs, bool keepUninstaller,
                       const Manifest& m) {
  if (auto s = Validate(m); !s) return s;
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
    for (const auto& f : m.Files) add(f);
    for (const auto& f : files) add(f);
    if (!keepUninstaller) add("Uninstall.exe");

    Status result;
    std::map<std::string, std::string> candidates;
    for (const auto& f : removal) {
      auto s = (*root)->removeFile(f);
      if (!s && !s.error().is(errNotExist) && result) result = std::move(s);
      collectAncestorDirs(candidates, f);
    }
    for (const auto* list : {&m.Dirs, &dirs}) {
      for (const auto& d : *list) {
        if (!ValidPath(d)) continue;
        candidates.try_emplace(foldCase(d), d);
        collectAncestorDirs(candidates, d);
      }
    }
    std::vector<std::string> order;
    for (const auto& [key, spelling] : candidates) order.push_back(spelling);
    std::stable_sort(order.begin(), order.end(),
                     [](const auto& a, const auto& b) { return depth(a) > depth(b); });
    for (const auto& d : order) (void)(*root)->removeDir(d);  // only empty ones go
    if (!result) return result;
  }
  // The installation directory itself, when it is empty now.
  std::string_view parent = parentPath(dir);
  if (!parent.empty()) {
    if (auto up = p.openRooted(std::string(parent)); up) (void)(*up)->removeDir(baseName(dir));
  }
  return {};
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
