#include <filesystem>

#include "system.hpp"
#include "tess/fmt.hpp"
#include "text.hpp"

namespace tessinst {

Status SystemFiles::makeDirectories(const std::string& dir) {
  std::error_code ec;
  std::filesystem::create_directories(fsPath(dir), ec);
  if (ec) return tess::fail(tess::errorf("mkdir %s: %s", dir, ec.message()));
  return {};
}

Result<std::unique_ptr<RootedDir>> SystemFiles::openRooted(const std::string& dir) {
  return OpenRootedDir(dir);
}

}  // namespace tessinst
