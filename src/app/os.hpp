// The operating system the core runs on, read once from the platform's name for it.
#pragma once

#include <string_view>

namespace tessivo {

// other: a name the core does not know, run as on Windows. (Not "linux": GCC and moc
// define it as a macro.)
enum class osKind { windows, gnuLinux, macos, android, ios, web, other };

osKind osFromName(std::string_view name);

// The name peers and the views show for it ("iOS", "macOS" …); an unknown system goes by
// "windows", as it always has on the wire.
std::string_view osDisplayName(osKind os);

}  // namespace tessivo
