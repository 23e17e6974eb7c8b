#include "store/format.hpp"

#include <array>
#include <ctime>

#include "locales/catalog_gen.hpp"
#include "tess/fmt.hpp"
#include "tess/text.hpp"
#include "tess/utf8.hpp"

namespace tessivo {

bool isImagePath(std::string_view path) {
  const std::string_view name = tess::lastPathElement(path);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string ext = tess::asciiLower(name.substr(dot));
  static constexpr std::array<std::string_view, 8> kImages{".bmp",  ".gif",  ".jpg",  ".png",
                                                           ".heic", ".heif", ".jpeg", ".webp"};
  for (auto e : kImages) {
    if (ext == e) return true;
  }
  return false;
}

bool isImageFeedItem(const feedItem& item) {
  return item.Kind == "image" || isImagePath(item.Path) || isImagePath(item.Title);
}

std::string formatRelativeTime(const locales::LocaleScope& scope, std::int64_t at,
                               std::chrono::system_clock::time_point now) {
  using namespace std::chrono;
  if (at <= 0) return {};
  // Whole seconds throughout: a stored time from far off (a peer's clock, a damaged
  // record) would overflow the clock's nanoseconds. Any time ahead of now is just now.
  const std::int64_t nowSec = floor<seconds>(now).time_since_epoch().count();
  if (at >= nowSec) return locales::TimeJustNow(scope);
  const std::int64_t elapsed = nowSec - at;  // 0 < at < nowSec: cannot overflow
  if (elapsed < 60) return locales::TimeJustNow(scope);
  if (elapsed < 3600) return locales::TimeMinutesAgo(scope, std::to_string(elapsed / 60));
  if (elapsed < 86400) return locales::TimeHoursAgo(scope, std::to_string(elapsed / 3600));
  const std::time_t t = static_cast<std::time_t>(at);
  std::tm local{};
#ifdef _WIN32
  const bool ok = localtime_s(&local, &t) == 0;
#else
  const bool ok = localtime_r(&t, &local) != nullptr;
#endif
  if (!ok) return {};  // beyond the years the C library can name
  char buf[32];
  if (std::strftime(buf, sizeof buf, "%m-%d %H:%M", &local) == 0) return {};
  return buf;
}

std::string formatSize(std::int64_t n) {
  if (n < 1024) return tess::sprintf("%d B", n);
  static constexpr char kUnits[] = {'K', 'M', 'G', 'T'};
  double divisor = 1024;
  std::size_t unit = 0;
  for (std::int64_t q = n / 1024; q >= 1024 && unit < 3; q /= 1024) {
    divisor *= 1024;
    ++unit;
  }
  return tess::sprintf("%.1f %cB", static_cast<double>(n) / divisor, kUnits[unit]);
}

std::string formatRTT(std::chrono::nanoseconds rtt) {
  using namespace std::chrono;
  if (rtt <= nanoseconds::zero()) return {};
  if (rtt < milliseconds(1)) return "<1 ms";
  const auto micros = duration_cast<microseconds>(rtt).count();
  return tess::sprintf("%.1f ms", static_cast<double>(micros) / 1000.0);
}

std::string singleLinePreview(std::string_view text, std::size_t max) {
  std::string out;
  out.reserve(text.size());
  std::size_t chars = 0;
  std::size_t cutAt = std::string::npos;  // byte length of the first max characters
  bool pendingSpace = false;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t start = i;
    const char32_t cp = tess::decodeRune(text, i);
    const std::string_view raw = text.substr(start, i - start);
    if (tess::isSpace(cp)) {
      pendingSpace = !out.empty();
      continue;
    }
    auto put = [&](std::string_view piece) {
      if (chars == max) cutAt = out.size();
      out += piece;
      ++chars;
    };
    if (pendingSpace) put(" ");
    pendingSpace = false;
    put(raw);
  }
  if (chars <= max) return out;
  out.resize(cutAt);
  out += "…";
  return out;
}

std::string shownName(std::string_view alias) { return singleLinePreview(alias, kShownNameChars); }

}  // namespace tessivo
