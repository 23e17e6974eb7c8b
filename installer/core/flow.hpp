// The program's top-level flows: the command line, the role checks, the install work
// and the uninstall work in their fixed orders, and the exit code. Everything system-
// specific goes through Platform, so the flows run unchanged against the test fake.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive.hpp"
#include "config.hpp"
#include "options.hpp"
#include "platform.hpp"
#include "registry.hpp"
#include "words.hpp"

namespace tessinst {

// Limits of the running application's handling; production never changes them.
inline constexpr std::chrono::milliseconds kBeforeUninstallLimit{10000};
inline constexpr std::chrono::milliseconds kUpdatingAppLimit{10000};
inline constexpr std::chrono::milliseconds kNotificationRunLimit{10000};

// Runs the program for manifest m with args (after the program name) and the raw
// command line. Returns the exit code: 0 for success and every cancellation by the
// user, 1 for an error (written to standard error and, unless silent, shown), or the
// temporary uninstaller's own non-zero code.
int Run(Platform& p, const Manifest& m, const std::vector<std::string>& args, std::string_view raw);

// The pieces of the flows, each in the order the flows call them.
Status installWork(Platform& p, const std::string& dir, bool desktop, const ZipReader& payload,
                   const Progress& progress, const Manifest& m, const options& o,
                   const Manifest& display, const dialogWords& w);
// Without a record naming dir (registered false), only what listed names is removed.
Status uninstallWork(Platform& p, const std::string& dir, bool registered,
                     const installedRecord& listed, const Manifest& m, const options& o,
                     const Manifest& display, const dialogWords& w);
Status finishInstall(Platform& p, const std::string& dir, const Manifest& m, const options& o,
                     const Manifest& display, const dialogWords& w);

// Running application and lock.
std::string lockName(std::string_view id);
Status stopApp(Platform& p, const std::string& dir, bool silent, const Manifest& display,
               const dialogWords& w);
void runBeforeUninstall(Platform& p, const std::string& dir, const Manifest& m);
// Waits for the process named in WEXO_RESTART_AFTER, which is removed from the
// environment in every case.
void awaitUpdatingApp(Platform& p);

// Shortcuts in the Start menu (and on the desktop), then the notification run.
Status shortcuts(Platform& p, const std::string& dir, bool desktop, bool remove, const Manifest& m);

// The list of installed files in the installation folder (kInstalledListName): what
// this install placed, for an uninstaller that finds no record naming the folder.
Status writeInstalledList(Platform& p, const std::string& dir, const Manifest& m);
// The folder's list when it is there, readable and of m's application.
std::optional<installedRecord> readInstalledList(Platform& p, const std::string& dir,
                                                 const Manifest& m);
// The payload's files that already stand in dir without belonging to an installation
// there (not named by its list of installed files): installing would replace them.
Result<std::vector<std::string>> filesInTheWay(Platform& p, const std::string& dir,
                                               const Manifest& m);

// Removal.
// For a folder without a record: removes only the files and folders its list names.
Status RemoveListed(Platform& p, const std::string& dir, const installedRecord& listed,
                    const Manifest& m);
Status RemoveInstalled(Platform& p, const std::string& dir, const std::vector<std::string>& files,
                       const std::vector<std::string>& dirs, bool keepUninstaller,
                       const Manifest& m);
// Removes dir itself when it is empty.
void RemoveIfEmpty(Platform& p, const std::string& dir);
Status removeAppData(Platform& p, const std::string& appData, const Manifest& m);
Status removeDataPath(RootedDir& root, std::string_view path);
Status RemoveLegacyUpdater(Platform& p, const std::string& dir, const Manifest& m);

// Self-removal: the temporary copy's arguments, and the detached clean-up command.
std::vector<std::string> temporaryUninstallerArgs(const std::string& installDir, bool silent,
                                                  uint16_t language);
std::string cleanupMarker(std::string_view id);
std::string cleanupScript(bool withOriginal);
// The whole command line of the clean-up interpreter at cmdExe, passed to the system
// exactly as returned.
std::string cleanupCommandLine(std::string_view cmdExe, std::string_view id, bool withOriginal);
// The four variables the script reads, in their order, as NAME=value.
std::vector<std::string> cleanupEnvironment(const std::string& copy,
                                            const std::string& installedUninstaller);

// A Windows command line: program and args quoted so that CommandLineToArgvW and the C
// runtime read them back unchanged.
std::string windowsCommandLine(const std::string& program, const std::vector<std::string>& args);

// The directory part of a Windows path ("C:\a\b.exe" -> "C:\a"); its last element is
// tess::lastPathElement.
std::string_view parentPath(std::string_view p);

}  // namespace tessinst
