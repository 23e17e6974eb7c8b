// The product's identifier: the installer's manifest ID, which names the uninstall
// record, the installation lock and the application's data folder below %APPDATA%
// that the desktop app writes and the uninstaller removes. One constant, so that the
// two programs never disagree about that folder.
#pragma once

namespace tess {

inline constexpr const char kProductID[] = "io.tessivo.Tessivo";

}  // namespace tess
