// Identity of clipboard content: the same text, picture or file list always hashes to
// the same key. A key is either empty or the 64-digit lowercase hex SHA-256 over a kind
// tag plus the canonical bytes. Keys stay local to a node; peers never see them.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tesspipe {

// The key of clipboard text: CR LF becomes LF and surrounding white space is ignored.
// Empty for text of white space only.
std::string CanonicalTextKey(std::string_view text);

// The key of image bytes. A PNG is keyed by its pixels (size, then up to 255 x 255 evenly
// spaced samples as 8-bit alpha-premultiplied RGBA), so re-encodings of the same pixels
// give the same key; the image is decoded row by row, so memory grows with its width,
// never with its area. Bytes that do not decode, images wider or taller than 1,000,000
// pixels, and images of more than 2^28 pixels or 1 GiB of scanlines (which would take
// too long to decode) are keyed by the raw bytes. Empty for no bytes.
std::string CanonicalImageKey(std::span<const std::uint8_t> bytes);

// The key of a list of files: for each regular file, in order, its size and its first
// and last 32 KiB. Paths that cannot be opened and non-regular files are skipped; empty
// when none is left. Names and times do not enter the key.
std::string CanonicalFilesKey(std::span<const std::string> paths);

}  // namespace tesspipe
