#include "system.hpp"

namespace tessinst {

Status SystemFiles::makeDirectories(const std::string& dir) { return systemMakeDirectories(dir); }

Result<std::unique_ptr<RootedDir>> SystemFiles::openRooted(const std::string& dir) {
  return OpenRootedDir(dir);
}

}  // namespace tessinst
