// The seed file of the node identity on disk, one implementation per platform
// (identity_posix.cpp).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "tesspipe/error.hpp"

namespace tesspipe::detail {

// Up to `limit` bytes from the start of the file; nothing when it does not exist. Any
// other failure (a folder in its place, no permission, an I/O error part-way) fails
// with "tesspipe: read identity <path>: <reason>".
Result<std::optional<std::vector<std::uint8_t>>> readSeedFile(const std::filesystem::path& p,
                                                              std::size_t limit);

// Writes bytes to p so that p holds the old content or the new, never a part: a
// temporary file (owner-only) in the same folder, flushed to disk, renamed over p, and
// the folder flushed so that the rename lasts too. Fails with the step's error
// ("tesspipe: write identity <path>: <reason>"), leaving no temporary file behind.
Status writeSeedFile(const std::filesystem::path& p, std::span<const std::uint8_t> bytes);

}  // namespace tesspipe::detail
