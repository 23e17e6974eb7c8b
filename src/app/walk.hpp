// Walking a folder that is being sent, and opening what was walked. A folder is read
// some time before its files are: each file is opened without following a link at its
// name and only while it is still the file the walk found, so nothing swapped in
// meanwhile (a link to a secret, another file) goes out under its name.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tesspipe/busapi.hpp"

namespace tessivo {

// A regular file found below a folder, as it was when walked.
struct walkedFile {
  std::filesystem::path path{};  // the folder given / relative
  std::string relative{};        // below the folder, "/" between segments
  std::int64_t size = 0;
  std::int64_t modUnix = 0;
  // Which file it is: device and inode (on Windows: none, the name is checked instead).
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
};

// Every regular file below root, depth first in name order. Links are never followed
// (root itself, which the user chose, may be one); names that begin with "." are left
// out; a folder that cannot be read is left out while the rest is walked. Each folder is
// entered through the one above it as opened, so one swapped for a link meanwhile is not.
std::vector<walkedFile> walkFolderFiles(const std::filesystem::path& root);

// The content of a walked file, opened now. Fails with "%s changed since it was chosen"
// (the relative name) when its name is now a link or another file, and with the
// system's words when it cannot be opened.
tess::Result<std::unique_ptr<tesspipe::ByteSource>> openWalkedFile(const walkedFile& f);

}  // namespace tessivo
