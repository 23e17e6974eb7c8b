// The shared text helpers: the strict UTF-8 decoder (every byte string has one reading,
// overlong and other invalid forms are never accepted), the hex encoder and decoder,
// lower-casing and the last element of a path.
#include "tess/text.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tess/hex.hpp"
#include "tess/utf8.hpp"

namespace {

// Code points as decoded, invalid bytes as U+FFFD one at a time.
std::vector<std::uint32_t> runes(std::string_view s) {
  std::vector<std::uint32_t> out;
  for (size_t i = 0; i < s.size();) out.push_back(tess::decodeRune(s, i));
  return out;
}

TEST(Utf8, DecodesStrictly) {
  constexpr char32_t R = tess::kReplacementChar;
  const struct {
    const char* name;
    std::string in;
    std::vector<std::uint32_t> want;
  } cases[] = {
      {"ascii", "aZ", {'a', 'Z'}},
      {"two three four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", {0xE9, 0x20AC, 0x1F600}},
      {"a real U+FFFD", "\xEF\xBF\xBD", {R}},
      {"overlong two bytes", "\xC0\xAF", {R, R}},
      {"overlong three bytes", "\xE0\x80\xAF", {R, R, R}},
      {"overlong four bytes", "\xF0\x80\x80\xAF", {R, R, R, R}},
      {"surrogate", "\xED\xA0\x80", {R, R, R}},
      {"past U+10FFFF", "\xF4\x90\x80\x80", {R, R, R, R}},
      {"stray continuation",
       "\x80"
       "a",
       {R, 'a'}},
      {"missing continuation",
       "\xE2\x82"
       "a",
       {R, R, 'a'}},
      {"truncated at the end", "\xF0\x9F\x98", {R, R, R}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(runes(c.in), c.want);
  }
  EXPECT_EQ(tess::validUtf8("a\xC0\xAF"
                            "b\xEF\xBF\xBD"),
            "a\xEF\xBF\xBD\xEF\xBF\xBD"
            "b\xEF\xBF\xBD");
}

TEST(Utf8, EncodesAndRoundTrips) {
  for (char32_t cp : {0x41u, 0x7FFu, 0x800u, 0xFFFFu, 0x10000u, 0x10FFFFu}) {
    std::string s;
    tess::appendUtf8(s, cp);
    EXPECT_EQ(runes(s), std::vector<std::uint32_t>{cp});
  }
  std::string bad;
  tess::appendUtf8(bad, 0xD800);
  tess::appendUtf8(bad, 0x110000);
  EXPECT_EQ(bad, "\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(Hex, EncodesLowercaseAndDecodesEitherCase) {
  const std::vector<std::uint8_t> bytes{0x00, 0x0f, 0xa0, 0xff};
  EXPECT_EQ(tess::hexLower(bytes), "000fa0ff");
  std::vector<std::uint8_t> back(4);
  ASSERT_TRUE(tess::decodeHex("000FA0ff", back));
  EXPECT_EQ(back, bytes);
  for (const char* bad : {"000fa0f", "000fa0ff0", "000fa0fg", "-00fa0ff", "0x0fa0ff", " 00fa0ff"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(tess::decodeHex(bad, back));
  }
}

TEST(Text, LowerCasingTouchesAsciiLettersAlone) {
  EXPECT_EQ(tess::asciiLower("Photo.JPG"), "photo.jpg");
  // Bytes beyond ASCII ("ÄÖ" in UTF-8, stray high bytes) are not letters to lower.
  EXPECT_EQ(tess::asciiLower("\xC3\x84\xC3\x96 \xC0\xDE"), "\xC3\x84\xC3\x96 \xC0\xDE");
  EXPECT_EQ(tess::asciiLower(""), "");
}

TEST(Text, LastPathElementOfEitherSystem) {
  const struct {
    const char* in;
    const char* want;
  } cases[] = {
      {"/home/ada/notes.txt", "notes.txt"},
      {"C:\\Users\\ada\\notes.txt", "notes.txt"},
      {"mixed\\dir/file", "file"},
      {"file", "file"},
      {"dir/", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(tess::lastPathElement(c.in), c.want);
  }
}

}  // namespace
