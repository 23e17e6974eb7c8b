// Numbers in the texts keep their decimal point under a locale that writes a comma, as
// the desktop app's C locale does once it takes the user's.
#include <gtest/gtest.h>
#include <locale.h>

#include <cstdio>

#include "store/format.hpp"
#include "tess/fmt.hpp"

namespace {

// The first locale with a decimal comma that this system has, for this thread only.
class commaLocale {
 public:
  commaLocale() {
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "nl_NL.UTF-8"}) {
      loc_ = ::newlocale(LC_NUMERIC_MASK, name, locale_t(nullptr));
      if (loc_ != locale_t(nullptr)) break;
    }
    if (loc_ != locale_t(nullptr)) before_ = ::uselocale(loc_);
  }
  ~commaLocale() {
    if (loc_ == locale_t(nullptr)) return;
    ::uselocale(before_);
    ::freelocale(loc_);
  }
  commaLocale(const commaLocale&) = delete;
  commaLocale& operator=(const commaLocale&) = delete;
  bool active() const { return loc_ != locale_t(nullptr); }

 private:
  locale_t loc_ = locale_t(nullptr);
  locale_t before_ = locale_t(nullptr);
};

TEST(Format, NumbersKeepTheirPointUnderACommaLocale) {
  commaLocale comma;
  if (!comma.active())
    GTEST_SKIP() << "no locale with a decimal comma is installed (scripts/setup makes de_DE.UTF-8)";
  char c[16];
  std::snprintf(c, sizeof c, "%.1f", 1.5);
  ASSERT_STREQ(c, "1,5") << "the locale is in force";

  using namespace std::chrono;
  struct Case {
    const char* name;
    std::string got;
    const char* want;
  };
  const Case cases[] = {
      {"size", tessivo::formatSize(1572864), "1.5 MB"},
      {"largest size", tessivo::formatSize(INT64_MAX), "8388608.0 TB"},
      {"round trip", tessivo::formatRTT(microseconds(1250)), "1.2 ms"},
      {"formatter", tess::sprintf("%.2f s", 0.125), "0.12 s"},
      {"formatter, integer argument", tess::sprintf("%.1f", 3), "3.0"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(k.got, k.want);
  }
}

}  // namespace
