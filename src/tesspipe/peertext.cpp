// Cleaning the texts peers name themselves with.
#include "tesspipe/peertext.hpp"

#include <utf8proc.h>

#include <cstdlib>

#include "tess/utf8.hpp"

namespace tesspipe {
namespace {

// Enough for any real script's stacked marks; Zalgo text stacks hundreds.
constexpr std::size_t kMaxMarkRun = 4;

utf8proc_category_t categoryOf(char32_t c) {
  return utf8proc_category(static_cast<utf8proc_int32_t>(c));
}

bool isMark(char32_t c) {
  const auto cat = categoryOf(c);
  return cat == UTF8PROC_CATEGORY_MN || cat == UTF8PROC_CATEGORY_MC || cat == UTF8PROC_CATEGORY_ME;
}

// Characters that draw nothing or only blank space, which an alias could be padded with
// to push the rest of a line out of view.
bool isBlank(char32_t c) {
  switch (c) {
    case 0x034F:  // combining grapheme joiner
    case 0x115F:  // Hangul choseong filler
    case 0x1160:  // Hangul jungseong filler
    case 0x17B4:  // Khmer inherent vowels
    case 0x17B5:
    case 0x2800:  // Braille pattern blank
    case 0x3164:  // Hangul filler
    case 0xFFA0:  // halfwidth Hangul filler
      return true;
    default:
      return tess::isSpace(c) || categoryOf(c) == UTF8PROC_CATEGORY_ZS;
  }
}

// One pass of the cleaning: hidden code points go, blank runs become one space between
// visible text, mark runs are cut. Stops once `maxRunes` code points are kept, or once
// `maxBases` characters that are no marks are.
std::string scrub(std::string_view in, std::size_t maxRunes, std::size_t maxBases) {
  std::string out;
  std::size_t runes = 0, bases = 0, marks = 0;
  bool blank = false;
  for (std::size_t i = 0; i < in.size() && runes < maxRunes && bases < maxBases;) {
    const std::size_t start = i;
    const char32_t c = tess::decodeRune(in, i);
    if (isBlank(c)) {  // before the hidden test: a tab or a line break separates words
      blank = !out.empty();
      marks = 0;
      continue;
    }
    if (IsHiddenRune(c)) continue;
    if (isMark(c)) {
      if (marks == kMaxMarkRun) continue;
      ++marks;
    } else {
      marks = 0;
      ++bases;
    }
    if (blank) {
      if (runes + 1 == maxRunes) break;  // a space would end the text
      out += ' ';
      ++runes;
      blank = false;
    }
    if (c == tess::kReplacementChar && i - start == 1) {
      tess::appendUtf8(out, c);
    } else {
      out.append(in.substr(start, i - start));
    }
    ++runes;
  }
  return out;
}

std::string nfc(const std::string& valid) {
  utf8proc_uint8_t* out = nullptr;
  const auto n = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(valid.data()),
                              static_cast<utf8proc_ssize_t>(valid.size()), &out,
                              static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
  if (n < 0) return valid;
  std::string r(reinterpret_cast<const char*>(out), static_cast<std::size_t>(n));
  std::free(out);
  return r;
}

}  // namespace

bool IsHiddenRune(char32_t c) {
  if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
  const auto cat = categoryOf(c);
  return cat == UTF8PROC_CATEGORY_CF || cat == UTF8PROC_CATEGORY_ZL || cat == UTF8PROC_CATEGORY_ZP;
}

std::string CleanAlias(std::string_view raw) {
  // Normalising first would sort every mark of a huge run (quadratic in utf8proc), so the
  // text is bounded before it is normalised: twice the bases it may keep, since
  // normalising may join two of them (Hangul jamo) into one. Normalising may also split
  // one mark into two, so the marks are cut again after it, and the text cut to length.
  const std::string bounded = scrub(raw, std::string_view::npos, 2 * MaxAliasRunes + 1);
  return scrub(nfc(bounded), MaxAliasRunes, std::string_view::npos);
}

}  // namespace tesspipe
