// Short texts a peer chooses for itself (its alias, model and platform names). They are
// cleaned once, where they enter the peer link, so nothing above it sees raw peer text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tesspipe {

// The most code points an alias keeps; the beacon carries at most as many bytes.
inline constexpr std::size_t MaxAliasRunes = 64;

// An alias as the user may see it: invalid UTF-8 replaced, hidden code points (see
// IsHiddenRune) removed, at most 4 combining marks in a row, every run of blank or
// invisible characters (white space, U+2800, the Hangul fillers...) made one space and
// none at either end, normalised to NFC, at most MaxAliasRunes code points. Work is
// bounded by what is kept, whatever the input's size. Empty when nothing visible is left;
// cleaning a clean alias changes nothing.
std::string CleanAlias(std::string_view raw);

// True for code points that show nothing yet change how the text around them reads or
// is handled: control characters (C0, DEL, C1), format characters (among them every bidi
// control and the zero-width ones) and the line and paragraph separators.
bool IsHiddenRune(char32_t c);

}  // namespace tesspipe
