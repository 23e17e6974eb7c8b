// Where tessivo-cli keeps its files when no option says otherwise.
#pragma once

#include <filesystem>

#include "tesspipe/error.hpp"

namespace tesscli {

// The program's folder in the user's data directory: $XDG_DATA_HOME/Tessivo or
// ~/.local/share/Tessivo (on Windows %LOCALAPPDATA%\Tessivo).
tesspipe::Result<std::filesystem::path> userDataDir();

// The default identity directory: "cli-identity" in userDataDir().
tesspipe::Result<std::filesystem::path> defaultIdentityDir();

}  // namespace tesscli
