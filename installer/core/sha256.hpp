// SHA-256 (FIPS 180-4) of a short text: the installer names its lock and its clean-up
// marker by digests of the application ID, and links no crypto library for that.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace tessinst {

std::array<uint8_t, 32> sha256(std::string_view data);

}  // namespace tessinst
