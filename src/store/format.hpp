// The small formatting and classification helpers of the feed, the toasts and the
// settings: relative times, sizes, round-trip times, one-line previews, the image test.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "locales/localize.hpp"
#include "store/feed.hpp"

namespace tessivo {

// True when the extension after the last "/" or "\" (lower-cased) is one of .bmp .gif
// .jpg .png .heic .heif .jpeg .webp.
bool isImagePath(std::string_view path);

// True for kind "image", or when the path or the title is an image path.
bool isImageFeedItem(const feedItem& item);

// "" for at <= 0; "Just now" under a minute (also for times ahead of now, however far);
// minutes, then hours ago; from 24 hours on the local date and time as "MM-DD hh:mm",
// or "" for a time the C library cannot convert.
std::string formatRelativeTime(
    const locales::LocaleScope& scope, std::int64_t at,
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// "1023 B", "1.0 KB", "1.5 MB" ... up to TB, which also holds everything larger.
std::string formatSize(std::int64_t n);

// "" when not measured (<= 0), "<1 ms" below a millisecond, else "1.2 ms".
std::string formatRTT(std::chrono::nanoseconds rtt);

// text on one line: runs of Unicode white space (line breaks included) become single
// spaces, ends trimmed; longer than max code points, it is cut to max and ends in "…".
std::string singleLinePreview(std::string_view text, std::size_t max);

// A peer's name as screens and notifications show it: singleLinePreview to
// kShownNameChars, so that no line break it holds starts a line of its own and no widget
// measures more of it than that, whatever a stored record or a peer holds.
inline constexpr std::size_t kShownNameChars = 64;
std::string shownName(std::string_view alias);

}  // namespace tessivo
