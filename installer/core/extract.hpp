// Extraction of the payload into the installation directory: every file is staged
// under a temporary name, then all are moved into place; a failure at any point puts
// the previous files back, so no half-installed application is left behind.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "archive.hpp"
#include "config.hpp"
#include "platform.hpp"

namespace tessinst {

struct stagedFile {
  std::string target;
  std::string staged;
  std::string backup;
};

// Writes the payload's files into dir (absolute; created when missing). On failure
// the directory is as it was (a folder it created, with its created parents, is gone
// again) and the first error is returned.
Status Extract(Platform& fs, const std::string& dir, const ZipReader& payload,
               const Progress& progress, const Manifest& m);

// After a reinstall into the same directory: removes the previous version's files
// and empty directories that m no longer lists. Never removes "Uninstall.exe" or a
// current file. Returns the first removal error.
Status RemoveDroppedFiles(Platform& fs, const std::string& dir,
                          const std::vector<std::string>& oldFiles,
                          const std::vector<std::string>& oldDirs, const Manifest& m);

// Removes the staged and backup files that an interrupted run left beside the files
// named (target.wexo-<suffix>, target.wexo-bak-<suffix>); nothing else is touched and
// failures are ignored, as a later run tries again.
void removeLeftovers(RootedDir& root, const std::vector<std::string>& files);
// Whether name is such a staged or backup name of target (compared ignoring case).
bool isLeftoverOf(std::string_view name, std::string_view target);

// Adds every ancestor directory of path, case-folded (foldCase), excluding the top.
void addAncestorDirs(std::set<std::string>& set, std::string_view path);
// The same ancestors keyed case-folded with their own spelling; the first one stays.
void collectAncestorDirs(std::map<std::string, std::string>& dirs, std::string_view path);

}  // namespace tessinst
