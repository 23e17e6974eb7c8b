// The file system and random source of the machine the installer runs on, picked per
// platform (rooted_linux.cpp, rooted_windows.cpp ...). The Win32 layer builds on it;
// the core's tests on Linux use it beneath their recording platform.
#pragma once

#include <span>
#include <string>

#include "platform.hpp"

namespace tessinst {

// Opens the existing directory dir (absolute, UTF-8). Fails with errNotExist as the
// cause when it does not exist.
Result<std::unique_ptr<RootedDir>> OpenRootedDir(const std::string& dir);

// Fills out from the system's cryptographic random source.
Status systemRandomBytes(std::span<std::byte> out);

// Creates dir (absolute, UTF-8) with its missing parents; a failure carries the
// system's own text.
Status systemMakeDirectories(const std::string& dir);

// Whether two existing paths are one file (same volume and file index).
bool systemSameFile(const std::string& a, const std::string& b);

#ifdef __linux__
// Whether to try openat2 before walking components with O_NOFOLLOW; tests turn it off
// to cover the walk that older kernels get.
void rootedUseOpenat2(bool use);
#endif

// The file part of Platform on the real file system, shared by every real platform.
class SystemFiles : public Platform {
 public:
  Status makeDirectories(const std::string& dir) override;
  Result<std::unique_ptr<RootedDir>> openRooted(const std::string& dir) override;
  Status randomBytes(std::span<std::byte> out) override { return systemRandomBytes(out); }
  bool sameFileIdentity(const std::string& a, const std::string& b) override {
    return systemSameFile(a, b);
  }
};

}  // namespace tessinst
