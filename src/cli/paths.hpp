// Where tessivo-cli keeps its files when no option says otherwise.
#pragma once

#include <filesystem>

#include "tesspipe/error.hpp"

namespace tesscli {

// The program's folder in the user's data directory, as the store finds it:
// $XDG_DATA_HOME/Tessivo or ~/.local/share/Tessivo. Fails when no home folder is known.
tesspipe::Result<std::filesystem::path> userDataDir();

// The default identity directory: "cli-identity" in userDataDir().
tesspipe::Result<std::filesystem::path> defaultIdentityDir();

// The identity directory in use: `given` (--identity) or else the default one.
tesspipe::Result<std::filesystem::path> identityDir(const std::string& given);

}  // namespace tesscli
