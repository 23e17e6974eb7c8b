// The installer's command line and the choice of the installation directory.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config.hpp"
#include "platform.hpp"

namespace tessinst {

struct options {
  bool silent = false;
  bool relaunch = false;
  std::string directory;
  std::string uninstallFrom;
  uint16_t language = 0;
};

// Returned when the user declines to close the running application; a quiet
// cancellation (exit code 0), recognised with `is`.
extern const Error errInstallationCancelled;

// Parses args (after the program name); raw is the whole command line as typed, from
// which a "/D=" directory is taken verbatim. On an error, out holds what was parsed
// before the failing argument.
Status arguments(const std::vector<std::string>& args, std::string_view raw, options& out);

// The text of a "/D=" switch in the raw command line (which begins with the program
// name, never searched), if there is one.
std::optional<std::string> rawDirectory(std::string_view raw);

// requested, else the recorded installation, else LOCALAPPDATA\Programs\<Name>; made
// absolute and clean, then named as the system names it (fullPathName). Fails for a
// volume or share root, for a folder whose name Windows would change or refuse
// (checkDirectoryNames; a recorded one is only normalised) and for one too long for
// the files to be installed in it (checkDirectoryLength). Nothing is written.
Result<std::string> installationDirectory(Platform& p, const std::string& requested,
                                          const Manifest& m);

// Fails for a folder Windows would not keep as written: a ":" after the drive (a
// stream of a file), a character Windows forbids in names, a reserved device name, or
// a name ending in a dot or a space (dropped by Windows).
Status checkDirectoryNames(std::string_view dir);

// Programs started by path and most programs opening a file need the path shorter
// than this, in UTF-16 units with the terminating zero (MAX_PATH).
inline constexpr size_t kMaxPath = 260;
// Fails when dir joined with the longest name of the installation (the manifest's files
// and folders, the uninstaller, the list of installed files) reaches kMaxPath.
Status checkDirectoryLength(std::string_view dir, const Manifest& m);

// The length of UTF-8 text in UTF-16 units.
size_t utf16Length(std::string_view s);

// Whether two directory paths name the same directory: both non-empty and equal,
// cleaned, ignoring case.
bool sameDirectory(std::string_view a, std::string_view b);
// The same, or both naming one existing directory (same volume and file ID), so that
// another spelling of the folder (a short name, a dropped trailing dot) still matches.
bool sameDirectory(Platform& p, std::string_view a, std::string_view b);

// A copy of m whose Name speaks language: the Names entry for it, else one for its
// primary language, else m's own. It serves the dialogs only.
Manifest displayManifest(const Manifest& m, uint16_t language);

// Windows path arithmetic, the same on every host the core is tested on.
namespace winpath {
// Lexical clean: "/" becomes "\", repeated separators, "." and ".." are resolved.
std::string clean(std::string_view p);
// Absolute against cwd (itself absolute) and clean.
std::string absolute(std::string_view p, std::string_view cwd);
// The volume part: "C:", "\\server\share", or empty.
std::string_view volume(std::string_view p);
// Whether a clean absolute path is its own parent (a drive or share root).
bool isRoot(std::string_view clean);
}  // namespace winpath

}  // namespace tessinst
