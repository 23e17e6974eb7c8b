// What the installer core asks of the operating system. The Win32 layer implements it
// for real; tests use a recording fake that can fail any chosen call, so that every
// rollback path is one row of a table.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base32.hpp"
#include "rooted.hpp"

namespace tessinst {

struct Manifest;
struct dialogWords;

// Registry value types used by the installer.
inline constexpr uint32_t kRegSz = 1;
inline constexpr uint32_t kRegExpandSz = 2;
inline constexpr uint32_t kRegDword = 4;
inline constexpr uint32_t kRegMultiSz = 7;

struct RegValue {
  uint32_t type = 0;
  std::vector<std::byte> data;
};

// The cause of a registry error about a key or value that does not exist.
extern const Error errRegistryNotFound;

// Shell folders by CSIDL.
inline constexpr int kCsidlPrograms = 2;
inline constexpr int kCsidlDesktopDirectory = 16;

// Bytes staged so far and the total, both in uncompressed entry sizes.
using Progress = std::function<void(uint64_t done, uint64_t total)>;

// The install confirmation's answer.
struct InstallChoice {
  std::string dir;
  bool desktop = false;
  bool install = false;
};

// Releases the installation lock when destroyed.
class InstallationLock {
 public:
  virtual ~InstallationLock() = default;
};

class Platform {
 public:
  virtual ~Platform() = default;

  // Files: the installation directory and everything beneath it.
  virtual Status makeDirectories(const std::string& dir) = 0;
  virtual Result<std::unique_ptr<RootedDir>> openRooted(const std::string& dir) = 0;
  // Fills out from the system's cryptographic random source.
  virtual Status randomBytes(std::span<std::byte> out) = 0;
  // Whether two existing paths are one file (same volume and file index).
  virtual bool sameFileIdentity(const std::string& a, const std::string& b) = 0;

  // The process's surroundings: an unset variable reads as empty.
  virtual std::string environment(const std::string& name) = 0;
  virtual void unsetEnvironment(const std::string& name) = 0;
  virtual Result<std::string> currentDirectory() = 0;
  // The path as the system itself will use it (GetFullPathNameW): absolute, with the
  // trailing dots and spaces that Windows drops already dropped.
  virtual Result<std::string> fullPathName(const std::string& path) = 0;
  // The full path of the running executable.
  virtual Result<std::string> ownPath() = 0;
  virtual uint16_t userLanguage() = 0;
  // Writes text and a line end to standard error.
  virtual void writeError(const std::string& text) = 0;

  // The registry below HKEY_CURRENT_USER. A missing key or value fails with
  // errRegistryNotFound as the cause; other failures carry the system's text.
  virtual Result<RegValue> readValue(const std::string& key, const std::string& name) = 0;
  virtual Status writeValue(const std::string& key, const std::string& name, uint32_t type,
                            std::span<const std::byte> data) = 0;
  // A missing key or value is success.
  virtual Status deleteValue(const std::string& key, const std::string& name) = 0;
  // The key with everything below it; a missing key is success.
  virtual Status deleteTree(const std::string& key) = 0;
  // Value names (values) or subkey names; a missing key gives none. The default value
  // is listed under the empty name when it is set.
  virtual Result<std::vector<std::string>> keyNames(const std::string& key, bool values) = 0;
  // Deletes the key only when it has no subkeys and no values; failures are ignored.
  virtual void deleteEmptyKey(const std::string& key) = 0;
  // Whether the key exists; another failure to open it is returned.
  virtual Result<bool> keyExists(const std::string& key) = 0;
  // Environment references (%NAME%) expanded; the text itself when that fails.
  virtual std::string expandEnvironment(const std::string& text) = 0;
  // Tells running programs that the user's environment changed.
  virtual void broadcastEnvironmentChange() = 0;
  // Tells the shell that file associations changed.
  virtual void notifyAssociationsChanged() = 0;

  // Shell and COM. withCOM runs fn with COM initialised on the calling thread.
  virtual Status withCOM(const std::function<Status()>& fn) = 0;
  virtual Result<std::string> shellFolder(int csidl) = 0;
  // Writes the shortcut lnkPath to target or, removing, deletes it when it still
  // points to target.
  virtual Status shortcut(const std::string& lnkPath, const std::string& target, bool remove) = 0;

  // Processes. run starts program with args (quoted by the usual Windows rules) and no
  // window and waits up to limit; killAfter ends it when the limit passes. Returns
  // whether it started.
  virtual bool runHidden(const std::string& program, const std::vector<std::string>& args,
                         std::chrono::milliseconds limit, bool killAfter) = 0;
  // Starts program in its directory without waiting; allowForeground lets it take
  // the foreground.
  virtual Status startApp(const std::string& program, const std::string& dir,
                          bool allowForeground) = 0;
  // Waits up to limit for the process pid to end; absent processes return at once.
  virtual void awaitProcess(uint32_t pid, std::chrono::milliseconds limit) = 0;
  // The IDs of other processes whose executable lies in dir (not its top-level
  // "Uninstall.exe"), in snapshot order.
  virtual Result<std::vector<uint32_t>> installedProcesses(const std::string& dir) = 0;
  // Asks the processes to end as at log-off, terminates what remains.
  virtual Status closeInstalledProcesses(const std::vector<uint32_t>& pids,
                                         const std::string& dir) = 0;
  // Takes the named mutex of one installer per application and session.
  virtual Result<std::unique_ptr<InstallationLock>> lockInstallation(const std::string& name) = 0;

  // Self-removal: runs the uninstaller's temporary copy and waits for it (returns its
  // exit code), and the detached clean-up command.
  virtual Result<int> runTemporaryUninstaller(const std::string& self,
                                              const std::string& installDir, bool silent,
                                              uint16_t language) = 0;
  virtual void startCleanup(const std::string& copy, const std::string& installedUninstaller,
                            const std::string& id) = 0;
  // Moves the file from to the path to on the same volume, replacing nothing; a running
  // program can be moved so, though not deleted. Returns whether it moved.
  virtual bool moveFile(const std::string& from, const std::string& to) = 0;

  // Dialogs.
  virtual Result<InstallChoice> confirmInstall(const std::string& dir, const Manifest& display,
                                               const dialogWords& w) = 0;
  virtual Result<bool> confirmUninstall(const std::string& dir, const Manifest& display,
                                        const dialogWords& w) = 0;
  virtual bool confirmRunning(const Manifest& display, const dialogWords& w) = 0;
  // Whether to replace files (slash paths) that stand in dir outside an installation.
  virtual bool confirmReplace(const std::string& dir, const std::vector<std::string>& files,
                              const Manifest& display, const dialogWords& w) = 0;
  virtual void showFailure(const std::string& title, const Error& err) = 0;
  virtual Status showFinished(const std::function<Status()>& open, const Manifest& display,
                              const dialogWords& w) = 0;
  // Shows the progress dialog while work runs on a second task.
  virtual Status runProgress(const std::function<Status(const Progress&)>& work,
                             const Manifest& display, const dialogWords& w) = 0;
};

// 128 random bits in base32: 26 characters.
inline Result<std::string> randomSuffix(Platform& p) {
  std::array<std::byte, 16> b;
  if (auto s = p.randomBytes(b); !s) return tess::fail(s.error());
  return base32(b);
}

}  // namespace tessinst
