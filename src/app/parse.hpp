// Texts from outside the app turned into what it acts on: the paths of dropped or
// copied file URIs and the addresses the user types.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

namespace tessivo {

// The path of a "file:" URI with the given separator; nothing for other schemes, an
// empty path or one that is malformed. A drive letter path ("/C:/x") loses its leading
// slash; the host is ignored, except that with the Windows separator a host other than
// "localhost" before a path without drive letter names a share (\\host\path).
std::optional<std::string> fileURLToPath(
    const std::string& uri, char separator = std::filesystem::path::preferred_separator);

// "host", "host:port", "[v6]" or "[v6]:port" (53319 when no port) as host and port;
// nothing for anything else.
std::optional<std::pair<std::string, int>> parseAddress(const std::string& text);

}  // namespace tessivo
