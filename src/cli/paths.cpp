#include "cli/paths.hpp"

#include "store/sysinfo.hpp"

namespace tesscli {

tesspipe::Result<std::filesystem::path> userDataDir() {
  // The desktop app's own lookup, so that both programs agree on the folder.
  const std::string dir = tessivo::currentFolders().dataDir;
  if (dir.empty())
    return tesspipe::fail("tessivo-cli: no home folder is known; pass --identity DIR");
  return tessivo::fromUtf8(dir);
}

tesspipe::Result<std::filesystem::path> defaultIdentityDir() {
  auto d = userDataDir();
  if (!d) return d;
  return *d / "cli-identity";
}

tesspipe::Result<std::filesystem::path> identityDir(const std::string& given) {
  if (!given.empty()) return tessivo::fromUtf8(given);
  return defaultIdentityDir();
}

}  // namespace tesscli
