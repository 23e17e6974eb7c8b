// What the store needs to know of the machine: folders, names, the operating system.
// One header; the answers come from sysinfo_linux.cpp or sysinfo_windows.cpp.
#pragma once

#include <filesystem>
#include <string>

#include "tess/error.hpp"

namespace tessivo {

// Paths are UTF-8 text in the records; these convert at the file-system edge.
std::filesystem::path fromUtf8(const std::string& s);
std::string toUtf8(const std::filesystem::path& p);

// The names defaultDeviceAlias chooses from.
struct deviceFacts {
  std::string deviceName;  // as the system reports it; may be empty
  std::string osName;      // "linux", "windows", "macos", "android", "ios"
  tess::Result<std::string> hostName = std::string();
};
deviceFacts currentDeviceFacts();

// The folders receiveDir chooses from.
struct folderFacts {
  tess::Result<std::string> downloads = std::string();  // the user's standard Downloads folder
  std::string home;                                     // may be empty
  std::string dataDir;                                  // the program's data folder; may be empty
  std::string tempDir;
};
folderFacts currentFolders();

// The user's configuration folder for the program: the preferences' key-value storage.
tess::Result<std::string> userConfigDir();

// A folder of this user's alone inside tempDir (the system temporary folder), for what
// would otherwise lie there open to every local user. Made 0700; one that exists is
// taken only when it is a folder of this user's and not a link (closed to others if it
// was open); when another user or a link holds the name, a fresh folder of this run is
// made instead. The same answer for the same tempDir for the rest of the run; fails
// only when no folder can be made.
tess::Result<std::string> privateTempDir(const std::string& tempDir);

}  // namespace tessivo
