// The real Platform: the Win32 registry, shell and COM, processes, the named mutex,
// task dialogs and the command interpreter, on top of the system file layer.
#pragma once

#include "platform.hpp"
#include "system.hpp"

namespace tessinst {

class Win32Platform final : public SystemFiles {
 public:
  std::string environment(const std::string& name) override;
  void unsetEnvironment(const std::string& name) override;
  Result<std::string> currentDirectory() override;
  Result<std::string> fullPathName(const std::string& path) override;
  Result<std::string> ownPath() override;
  uint16_t userLanguage() override;
  void writeError(const std::string& text) override;

  Result<RegValue> readValue(const std::string& key, const std::string& name) override;
  Status writeValue(const std::string& key, const std::string& name, uint32_t type,
                    std::span<const std::byte> data) override;
  Status deleteValue(const std::string& key, const std::string& name) override;
  Status deleteTree(const std::string& key) override;
  Result<std::vector<std::string>> keyNames(const std::string& key, bool values) override;
  void deleteEmptyKey(const std::string& key) override;
  Result<bool> keyExists(const std::string& key) override;
  std::string expandEnvironment(const std::string& text) override;
  void broadcastEnvironmentChange() override;
  void notifyAssociationsChanged() override;

  Status withCOM(const std::function<Status()>& fn) override;
  Result<std::string> shellFolder(int csidl) override;
  Status shortcut(const std::string& lnkPath, const std::string& target, bool remove) override;

  bool runHidden(const std::string& program, const std::vector<std::string>& args,
                 std::chrono::milliseconds limit, bool killAfter) override;
  Status startApp(const std::string& program, const std::string& dir,
                  bool allowForeground) override;
  void awaitProcess(uint32_t pid, std::chrono::milliseconds limit) override;
  Result<std::vector<uint32_t>> installedProcesses(const std::string& dir) override;
  Status closeInstalledProcesses(const std::vector<uint32_t>& pids,
                                 const std::string& dir) override;
  Result<std::unique_ptr<InstallationLock>> lockInstallation(const std::string& name) override;
  Result<int> runTemporaryUninstaller(const std::string& self, const std::string& installDir,
                                      bool silent, uint16_t language) override;
  bool moveFile(const std::string& from, const std::string& to) override;
  void startCleanup(const std::string& copy, const std::string& installedUninstaller,
                    const std::string& id) override;

  Result<InstallChoice> confirmInstall(const std::string& dir, const Manifest& display,
                                       const dialogWords& w) override;
  Result<bool> confirmUninstall(const std::string& dir, const Manifest& display,
                                const dialogWords& w) override;
  bool confirmRunning(const Manifest& display, const dialogWords& w) override;
  bool confirmReplace(const std::string& dir, const std::vector<std::string>& files,
                      const Manifest& display, const dialogWords& w) override;
  void showFailure(const std::string& title, const Error& err) override;
  Status showFinished(const std::function<Status()>& open, const Manifest& display,
                      const dialogWords& w) override;
  Status runProgress(const std::function<Status(const Progress&)>& work, const Manifest& display,
                     const dialogWords& w) override;
};

}  // namespace tessinst
