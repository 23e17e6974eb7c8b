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

// The text of a "/D=" switch in the raw command line, if there is one.
std::optional<std::string> rawDirectory(std::string_view raw);

// requested, else the recorded installation, else LOCALAPPDATA\Programs\<Name>; made
// absolute and clean. Fails for a volume or share root.
Result<std::string> installationDirectory(Platform& p, const std::string& requested,
                                          const Manifest& m);

// Whether two directory paths name the same directory: both non-empty and equal,
// cleaned, ignoring case.
bool sameDirectory(std::string_view a, std::string_view b);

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
