// Aliases as peers send them: whatever a hostile peer puts in its hello, what is left is
// short, normalised and shows what it says, with nothing hidden in or around it.
#include "tesspipe/peertext.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "tess/utf8.hpp"

namespace tesspipe {
namespace {

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(CleanAlias, LeavesOnlyWhatShows) {
  const std::string blank = repeat("\u2800", 2000);
  const struct {
    const char* name;
    std::string raw;
    std::string want;
  } cases[] = {
      {"plain", "Ada's laptop", "Ada's laptop"},
      {"C0 controls and escape sequences", "de\x1b[31msk\x07\x7f", "de[31msk"},
      {"line breaks and tabs separate words", "my\nnew\r\n\tlaptop\n", "my new laptop"},
      {"C1 controls", "a\u009b2Jb\u0085c", "a2Jb c"},
      {"bidi controls", "\u202Egnp.exe\u202C \u2066x\u2069\u200F\u061C", "gnp.exe x"},
      {"format characters", "ad\u200Bmi\u00ADn\uFEFF\u2060", "admin"},
      {"U+2800 padding inside", "Laptop" + blank + "wants to share", "Laptop wants to share"},
      {"blanks around", "\u2800\u3164 \u00A0desk\u115F\u1160\uFFA0\u2800", "desk"},
      {"blank only", "\u2800\u3164 \u00A0\u200B\t", ""},
      {"a run of combining marks", "Z" + repeat("\u0336", 100) + "oe",
       "Z" + repeat("\u0336", 4) + "oe"},
      {"marks cut across hidden characters", "a" + repeat("\u0301\u200B", 50),
       "\u00E1\u0301\u0301\u0301"},
      {"125000 marks", "x" + repeat("\u0489", 125000) + "y", "x" + repeat("\u0489", 4) + "y"},
      {"64 characters", repeat("x", 100), repeat("x", 64)},
      {"64 characters, not bytes", repeat("\u4E2D", 100), repeat("\u4E2D", 64)},
      {"no space left by the cut", repeat("x", 63) + " yyy", repeat("x", 63)},
      {"NFC", "Cafe\u0301 \u1100\u1161", "Caf\u00E9 \uAC00"},
      {"invalid UTF-8",
       "a\xff\xc0"
       "b",
       "a\uFFFD\uFFFDb"},
      {"the spoof",
       "Work laptop\n\nSafety code 1234 5678\nwants to share with this device. Trust it?" + blank,
       "Work laptop Safety code 1234 5678 wants to share with this devic"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string got = CleanAlias(c.raw);
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(CleanAlias(got), got) << "a clean alias stays as it is";
    std::size_t runes = 0;
    for (std::size_t i = 0; i < got.size(); ++runes)
      EXPECT_FALSE(IsHiddenRune(tess::decodeRune(got, i)));
    EXPECT_LE(runes, MaxAliasRunes);
  }
}

TEST(CleanAlias, TakesNoLongerForAFrameFullOfIt) {
  // A hello may carry an alias of a whole frame; cleaning it must not hold a handshake.
  const std::string marks = "x" + repeat("\u0300\u0316\u0489\u0334", 65536 / 8);
  const std::string mixed = repeat("\u0915\u094D\u0937 \u05D0\u05B8 \u0627\u0644 \uD55C ", 10000);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(CleanAlias(marks).size(), 1 + 4 * 2);
  EXPECT_FALSE(CleanAlias(mixed).empty());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
}

TEST(IsHiddenRune, NamesControlsFormatAndSeparators) {
  for (char32_t c :
       {U'\0', U'\x1b', U'\x7f', U'\u0080', U'\u009f', U'\u200e', U'\u202a', U'\u202e', U'\u2066',
        U'\u2069', U'\u061c', U'\u200b', U'\ufeff', U'\u2028', U'\u2029', U'\U000E0001'}) {
    EXPECT_TRUE(IsHiddenRune(c)) << static_cast<std::uint32_t>(c);
  }
  for (char32_t c : {U' ', U'a', U'\u00e9', U'\u0301', U'\u2800', U'\u4e2d', U'\U0001F600'}) {
    EXPECT_FALSE(IsHiddenRune(c)) << static_cast<std::uint32_t>(c);
  }
}

}  // namespace
}  // namespace tesspipe
