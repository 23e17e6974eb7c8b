// The formatting and classification helpers.
#include "store/format.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "support/scoped_env.hpp"

namespace {

TEST(Format, Size) {
  struct Case {
    std::int64_t n;
    const char* want;
  };
  constexpr std::int64_t KiB = 1024, MiB = KiB * KiB, TiB = MiB * MiB;
  // Units step by 1024 but are written KB, MB and so on. The unit is chosen before rounding: MiB -
  // 1 is 1023.999 KB and prints as 1024.0 KB, not 1.0 MB. TB is the last unit, so INT64_MAX, about
  // 2^63, divided by 2^40 gives 8388608.0 TB. Negative sizes print as plain bytes.
  const Case cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.0 KB"},
      {1536, "1.5 KB"},
      {MiB - 1, "1024.0 KB"},
      {MiB + MiB / 2, "1.5 MB"},
      {5 * MiB * KiB, "5.0 GB"},
      {TiB, "1.0 TB"},
      {2048 * TiB, "2048.0 TB"},
      {INT64_MAX, "8388608.0 TB"},
      {-5, "-5 B"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    EXPECT_EQ(tessivo::formatSize(c.n), c.want);
  }
}

TEST(Format, RTT) {
  using namespace std::chrono;
  struct Case {
    nanoseconds rtt;
    const char* want;
  };
  // Zero and negative times mean no text, and anything positive below one millisecond gives "<1
  // ms". From there on the unit stays ms: 1250999 microseconds are 1250.999 ms, shown as 1251.0
  // ms.
  const Case cases[] = {
      {nanoseconds(0), ""},
      {nanoseconds(-5), ""},
      {nanoseconds(1), "<1 ms"},
      {microseconds(999), "<1 ms"},
      {milliseconds(1), "1.0 ms"},
      {nanoseconds(1234500), "1.2 ms"},
      {microseconds(1250999), "1251.0 ms"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rtt.count());
    EXPECT_EQ(tessivo::formatRTT(c.rtt), c.want);
  }
}

TEST(Format, RelativeTime) {
  // Entries a day old or more show a clock time, so the zone must be fixed for the expected texts
  // to hold on any machine. tzset then makes the C library read the changed variable.
  tesstest::ScopedEnv tz("TZ", "UTC");
  ::tzset();
  using namespace std::chrono;
  // 2026-03-08 09:05:00 UTC; one day earlier is 03-07 09:05.
  const std::int64_t nowSec = 1772960700;
  const system_clock::time_point now{seconds(nowSec)};
  struct Case {
    const char* name;
    std::int64_t at;
    const char* lang;
    const char* want;
  };
  // Ages are rounded down: 5 * 60 + 59 seconds is still 5 minutes, and 86399 seconds is 23 hours.
  // At 86400 the text switches to month, day and time without a year, so an entry 365 days old
  // shows the same 03-08 as today. Zero and negative times give no text; times ahead of now count
  // as just now. With INT64_MIN or INT64_MAX, a plain subtraction from now can leave the 64-bit
  // range.
  const Case cases[] = {
      {"unset", 0, "en", ""},
      {"59 s", nowSec - 59, "en", "Just now"},
      {"ahead of now", nowSec + 3600, "en", "Just now"},
      {"60 s", nowSec - 60, "en", "1m ago"},
      {"5 min", nowSec - 5 * 60 - 59, "zh-Hans", "5 分钟前"},
      {"59 min", nowSec - 3599, "en", "59m ago"},
      {"61 min", nowSec - 61 * 60, "en", "1h ago"},
      {"23 h 59", nowSec - 86399, "zh-Hans", "23 小时前"},
      {"24 h", nowSec - 86400, "en", "03-07 09:05"},
      {"a year", nowSec - 365 * 86400, "zh-Hans", "03-08 09:05"},
      {"first second", 1, "en", "01-01 00:00"},
      {"negative", INT64_MIN, "en", ""},
      {"centuries ahead", nowSec + 400LL * 365 * 86400, "en", "Just now"},
      {"largest", INT64_MAX, "en", "Just now"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(tessivo::formatRelativeTime(locales::FixedScope(c.lang), c.at, now), c.want);
  }
  // Clocks at the ends of their range.
  EXPECT_EQ(
      tessivo::formatRelativeTime(locales::FixedScope("en"), 1, system_clock::time_point::max()),
      "01-01 00:00");
  // The earliest clock value lies long before nowSec, so the entry counts as ahead of now.
  EXPECT_EQ(tessivo::formatRelativeTime(locales::FixedScope("en"), nowSec,
                                        system_clock::time_point::min()),
            "Just now");
}

TEST(Format, SingleLinePreview) {
  struct Case {
    const char* name;
    const char* text;
    std::size_t max;
    const char* want;
  };
  // Runs of white space, Unicode spaces and line separators included, become one space, and those
  // at the ends vanish. The limit counts code points, not bytes: "héllo wörld" has 11 in 13 bytes
  // and fits. The ellipsis comes on top of the limit, so a cut at 4 gives 5 characters, and a
  // limit of 0 leaves just the ellipsis.
  const Case cases[] = {
      {"line breaks", "  hello\r\n\n  world\t again ", 48, "hello world again"},
      {"unicode spaces", "a\u3000\u00A0b\u2028c\u0085d", 48, "a b c d"},
      {"exactly max", "héllo wörld", 11, "héllo wörld"},
      {"one over max", "héllo wörld!", 11, "héllo wörld…"},
      {"cut in code points", "你好世界朋友", 4, "你好世界…"},
      {"only spaces", " \n\t ", 5, ""},
      {"zero", "abc", 0, "…"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(tessivo::singleLinePreview(c.text, c.max), c.want);
  }
}

TEST(Format, ImagePaths) {
  struct Case {
    const char* path;
    bool image;
  };
  // Case is ignored and only the last extension of the last path component counts, with both slash
  // and backslash as separators. So a.png.zip and x.png/README are no images, while a bare ".png"
  // is one.
  const Case cases[] = {
      {"IMG_1.JPG", true},
      {"/a/b/photo.HEIF", true},
      {"C:\\pics\\x.webp", true},
      {"a.jpeg", true},
      {"shot.png", true},
      {".png", true},
      {"a.png.zip", false},
      {"x.png/README", false},
      {"dir.gif\\notes", false},
      {"README", false},
      {"", false},
      {"png", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(tessivo::isImagePath(c.path), c.image);
  }
  using tessivo::feedItem;
  // The kind "image" is enough without any name; for a file, an image extension in either the
  // title or the path will do.
  EXPECT_TRUE(tessivo::isImageFeedItem(feedItem{.Kind = "image"}));
  EXPECT_TRUE(tessivo::isImageFeedItem(feedItem{.Kind = "file", .Title = "a.gif"}));
  EXPECT_TRUE(tessivo::isImageFeedItem(feedItem{.Kind = "file", .Path = "/x/a.bmp"}));
  EXPECT_FALSE(
      tessivo::isImageFeedItem(feedItem{.Kind = "file", .Title = "a.txt", .Path = "/x/a.txt"}));
}

}  // namespace
