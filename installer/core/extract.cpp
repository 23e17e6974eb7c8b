#include "extract.hpp"

#include <algorithm>

#include "base32.hpp"
#include "flow.hpp"
#include "payload.hpp"
#include "tess/text.hpp"
#include "text.hpp"

namespace tessinst {

namespace {

std::string_view parentOf(std::string_view p) {
  size_t slash = p.rfind('/');
  return slash == std::string_view::npos ? std::string_view(".") : p.substr(0, slash);
}

size_t depth(std::string_view p) {
  return static_cast<size_t>(std::count(p.begin(), p.end(), '/'));
}

void removeDeepestFirst(RootedDir& root, std::vector<std::string> dirs) {
  std::stable_sort(dirs.begin(), dirs.end(),
                   [](const auto& a, const auto& b) { return depth(a) > depth(b); });
  for (const auto& d : dirs) (void)root.removeDir(d);  // only empty ones go
}

class Extraction {
 public:
  Extraction(Platform& p, RootedDir& root, const ZipReader& zip) : p_(p), root_(root), zip_(zip) {}

  Status stage(const ZipEntry& e) {
    std::string_view parent = parentOf(e.name);
    if (parent != ".") {
      if (auto s = recordMissingDirs(parent); !s) return s;
      if (auto s = root_.makeDirs(parent); !s) return s;
    }
    auto suffix = randomSuffix(p_);
    if (!suffix) return tess::fail(suffix.error());
    std::string staged = e.name + ".wexo-" + *suffix;
    auto file = root_.createExclusive(staged);
    if (!file) return tess::fail(file.error());

    Status entryErr, fileErr;
    auto reader = zip_.open(e);
    if (!reader) {
      entryErr = tess::fail(reader.error());
    } else {
      std::vector<std::byte> buf(64 * 1024);
      for (;;) {
        auto n = (*reader)->read(buf);
        if (!n) {
          entryErr = tess::fail(n.error());
          break;
        }
        if (*n == 0) break;
        if (auto w = (*file)->write(std::span(buf).first(*n)); !w) {
          fileErr = std::move(w);
          break;
        }
      }
    }
    if (auto c = (*file)->close(); !c && fileErr) fileErr = std::move(c);
    if (!entryErr || !fileErr) {
      (void)root_.removeFile(staged);
      return !entryErr ? entryErr : fileErr;
    }
    files_.push_back({.target = e.name, .staged = std::move(staged), .backup = {}});
    return {};
  }

  Status commit() {
    for (size_t j = 0; j < files_.size(); ++j) {
      stagedFile& f = files_[j];
      auto suffix = randomSuffix(p_);
      if (!suffix) {
        rollBack(j);
        return tess::fail(suffix.error());
      }
      std::string backup = f.target + ".wexo-bak-" + *suffix;
      if (auto s = root_.rename(f.target, backup); s) {
        f.backup = std::move(backup);
      } else if (!s.error().is(errNotExist)) {
        rollBack(j);
        return s;
      }
      if (auto s = root_.rename(f.staged, f.target); !s) {
        if (!f.backup.empty() && root_.rename(f.backup, f.target)) f.backup.clear();
        rollBack(j);
        return s;
      }
      f.staged.clear();
    }
    for (const auto& f : files_) {
      if (!f.backup.empty()) (void)root_.removeFile(f.backup);
    }
    return {};
  }

  // Undoes the commits before position j, then cleans up. Failures are ignored: a
  // file that cannot be restored stays under its backup name.
  void rollBack(size_t j) {
    for (size_t k = j; k-- > 0;) {
      stagedFile& f = files_[k];
      (void)root_.removeFile(f.target);
      if (!f.backup.empty()) (void)root_.rename(f.backup, f.target);
    }
    cleanUp();
  }

  void cleanUp() {
    for (const auto& f : files_) {
      if (!f.staged.empty()) (void)root_.removeFile(f.staged);
    }
    removeDeepestFirst(root_, created_);
  }

 private:
  // Walks up from dir and records the directories that staging is about to create,
  // so that a failure removes exactly those (and never one that existed before).
  Status recordMissingDirs(std::string_view dir) {
    for (std::string_view d = dir; d != ".";) {
      if (std::find(created_.begin(), created_.end(), d) != created_.end()) break;
      auto there = root_.exists(d);
      if (!there) return tess::fail(there.error());
      if (*there) break;
      created_.emplace_back(d);
      d = parentOf(d);
    }
    return {};
  }

  Platform& p_;
  RootedDir& root_;
  const ZipReader& zip_;
  std::vector<stagedFile> files_;
  std::vector<std::string> created_;
};

// The folders from dir upwards that do not exist yet, dir first. A folder that cannot
// be opened for another reason counts as there: creating and opening the installation
// folder then report what is wrong with it.
std::vector<std::string> missingFolders(Platform& fs, const std::string& dir) {
  std::vector<std::string> missing;
  for (std::string d = dir;;) {
    auto there = fs.openRooted(d);
    if (there || !there.error().is(errNotExist)) break;
    missing.push_back(d);
    std::string up(parentPath(d));
    if (up.empty() || up.size() >= d.size()) break;
    d = std::move(up);
  }
  return missing;
}

// Removes the folders (deepest first) that are still empty.
void removeFolders(Platform& fs, const std::vector<std::string>& folders) {
  for (const auto& f : folders) {
    if (auto up = fs.openRooted(std::string(parentPath(f))); up)
      (void)(*up)->removeDir(tess::lastPathElement(f));
  }
}

Status extractInto(Platform& fs, const std::string& dir, const ZipReader& payload,
                   const Progress& progress, uint64_t total) {
  auto root = fs.openRooted(dir);
  if (!root) return tess::fail(root.error());
  std::vector<std::string> names;
  for (const auto& e : payload.entries()) names.push_back(e.name);
  removeLeftovers(**root, names);

  Extraction x(fs, **root, payload);
  uint64_t done = 0;
  for (const auto& e : payload.entries()) {
    if (auto s = x.stage(e); !s) {
      x.cleanUp();
      return s;
    }
    done += e.uncompressedSize;
    if (progress) progress(done, total);
  }
  return x.commit();
}

}  // namespace

Status Extract(Platform& fs, const std::string& dir, const ZipReader& payload,
               const Progress& progress, const Manifest& m) {
  if (auto s = Validate(m); !s) return s;
  auto total = checkPayloadEntries(payload.entries(), m);
  if (!total) return tess::fail(total.error());
  const auto created = missingFolders(fs, dir);
  Status s = fs.makeDirectories(dir);
  if (s) s = extractInto(fs, dir, payload, progress, *total);
  if (!s) removeFolders(fs, created);
  return s;
}

bool isLeftoverOf(std::string_view name, std::string_view target) {
  if (name.size() <= target.size() || !equalFold(name.substr(0, target.size()), target))
    return false;
  std::string_view rest = name.substr(target.size());
  for (std::string_view form : {".wexo-bak-", ".wexo-"}) {
    if (!rest.starts_with(form) || rest.size() != form.size() + kBase32Length128) continue;
    std::string_view suffix = rest.substr(form.size());
    return std::all_of(suffix.begin(), suffix.end(),
                       [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '2' && c <= '7'); });
  }
  return false;
}

void removeLeftovers(RootedDir& root, const std::vector<std::string>& files) {
  std::map<std::string, std::vector<std::string_view>> byFolder;  // folder -> targets in it
  for (const auto& f : files) {
    if (!ValidPath(f)) continue;
    size_t slash = f.rfind('/');
    std::string_view name(f);
    byFolder[slash == std::string::npos ? "." : f.substr(0, slash)].push_back(
        slash == std::string::npos ? name : name.substr(slash + 1));
  }
  for (const auto& [folder, targets] : byFolder) {
    auto names = root.list(folder);
    if (!names) continue;  // a folder that is not there holds nothing to remove
    for (const auto& n : *names) {
      bool leftover = std::any_of(targets.begin(), targets.end(),
                                  [&](std::string_view t) { return isLeftoverOf(n, t); });
      if (leftover) (void)root.removeFile(folder == "." ? n : folder + "/" + n);
    }
  }
}

void addAncestorDirs(std::set<std::string>& set, std::string_view path) {
  for (std::string_view d = parentOf(path); d != "."; d = parentOf(d)) set.insert(foldCase(d));
}

void collectAncestorDirs(std::map<std::string, std::string>& dirs, std::string_view path) {
  for (std::string_view d = parentOf(path); d != "."; d = parentOf(d))
    dirs.try_emplace(foldCase(d), d);
}

Status RemoveDroppedFiles(Platform& fs, const std::string& dir,
                          const std::vector<std::string>& oldFiles,
                          const std::vector<std::string>& oldDirs, const Manifest& m) {
  if (auto s = Validate(m); !s) return s;
  if (oldFiles.empty() && oldDirs.empty()) return {};
  auto root = fs.openRooted(dir);
  if (!root) {
    if (root.error().is(errNotExist)) return {};
    return tess::fail(root.error());
  }

  std::set<std::string> keep{foldCase("Uninstall.exe"), foldCase(kInstalledListName)};
  std::set<std::string> keepDirs;
  for (const auto& f : m.Files) {
    keep.insert(foldCase(f));
    addAncestorDirs(keepDirs, f);
  }
  for (const auto& d : m.Dirs) {
    keepDirs.insert(foldCase(d));
    addAncestorDirs(keepDirs, d);
  }

  Status result;
  std::set<std::string> handled;
  std::map<std::string, std::string> candidates;
  for (const auto& f : oldFiles) {
    if (!ValidPath(f)) continue;
    std::string key = foldCase(f);
    if (!keep.contains(key) && handled.insert(key).second) {
      auto s = (*root)->removeFile(f);
      if (!s && !s.error().is(errNotExist) && result) result = std::move(s);
    }
    collectAncestorDirs(candidates, f);
  }
  for (const auto& d : oldDirs) {
    if (!ValidPath(d)) continue;
    candidates.try_emplace(foldCase(d), d);
    collectAncestorDirs(candidates, d);
  }
  std::vector<std::string> drop;
  for (const auto& [key, spelling] : candidates) {
    if (!keepDirs.contains(key)) drop.push_back(spelling);
  }
  removeDeepestFirst(**root, std::move(drop));
  return result;
}

}  // namespace tessinst
