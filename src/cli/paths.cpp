#include "cli/paths.hpp"

#include <cstdlib>

namespace tesscli {

namespace {
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}
}  // namespace

tesspipe::Result<std::filesystem::path> userDataDir() {
#ifdef _WIN32
  auto base = env("LOCALAPPDATA");
  if (base.empty()) return tesspipe::fail("tessivo-cli: %LOCALAPPDATA% is not set");
  return std::filesystem::path(base) / "Tessivo";
#else
  // XDG: a relative value is invalid and must be ignored.
  auto xdg = env("XDG_DATA_HOME");
  if (!xdg.empty() && std::filesystem::path(xdg).is_absolute()) return std::filesystem::path(xdg) / "Tessivo";
  auto home = env("HOME");
  if (home.empty()) return tesspipe::fail("tessivo-cli: HOME is not set; pass --identity DIR");
  return std::filesystem::path(home) / ".local" / "share" / "Tessivo";
#endif
}

tesspipe::Result<std::filesystem::path> defaultIdentityDir() {
  auto d = userDataDir();
  if (!d) return d;
  return *d / "cli-identity";
}

}  // namespace tesscli
