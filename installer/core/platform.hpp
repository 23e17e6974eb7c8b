// What the installer core asks of the operating system. The Win32 layer implements it
// for real; tests use a recording fake that can fail any chosen call, so that every
// rollback path is one row of a table.
#pragma once

#include <memory>
#include <string>

#include "rooted.hpp"

namespace tessinst {

class Platform {
 public:
  virtual ~Platform() = default;

  // Files: the installation directory and everything beneath it.
  virtual Status makeDirectories(const std::string& dir) = 0;
  virtual Result<std::unique_ptr<RootedDir>> openRooted(const std::string& dir) = 0;

  // The process's surroundings: an unset variable reads as empty.
  virtual std::string environment(const std::string& name) = 0;
  virtual Result<std::string> currentDirectory() = 0;

  // A string value below HKEY_CURRENT_USER; absent or unreadable reads as empty.
  virtual std::string readString(const std::string& key, const std::string& name) = 0;

  // TODO: registry writes, shortcuts, processes, the installation mutex and the
  // dialogs arrive with the Windows layer.
};

// The file part on the real file system, shared by every real platform.
class SystemFiles : public Platform {
 public:
  Status makeDirectories(const std::string& dir) override;
  Result<std::unique_ptr<RootedDir>> openRooted(const std::string& dir) override;
};

}  // namespace tessinst
