// The manifests compiled into the two builds of the installer program.
#pragma once

#include <string_view>

namespace tessinst {

// JSON of the installer build (Uninstall false; carries the payload).
std::string_view installerManifest();
// JSON of the uninstaller build placed as "Uninstall.exe" (Uninstall true).
std::string_view uninstallerManifest();

// JSON of the manifest compiled into this build of the program (one library per build,
// see tessinst_manifest_library).
std::string_view compiledManifest();

}  // namespace tessinst
