/*
 * Decodes UTF-8 one character at a time and trims Unicode white space with it. trimSpace steps
 * along with decodeAt and asks isUnicodeSpace about each code point, so a space of several bytes
 * goes as a whole. No state is kept, and the result is a view into the caller's bytes, which must
 * outlive it.
 */
#include "text.hpp"

namespace tessivo {

utf8Char decodeAt(std::string_view s, std::size_t i) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  if (c < 0x80) return {c, 1};
  // Sequence length, payload bits of the lead byte, and the smallest code point that
  // needs that length (anything below is an overlong form).
  struct lead {
    std::size_t n;
    char32_t bits;
    char32_t min;
  };
  const lead l = (c & 0xE0) == 0xC0   ? lead{2, c & 0x1Fu, 0x80}
                 : (c & 0xF0) == 0xE0 ? lead{3, c & 0x0Fu, 0x800}
                 : (c & 0xF8) == 0xF0 ? lead{4, c & 0x07u, 0x10000}
                                      : lead{0, 0, 0};
  if (l.n == 0) return {0xFFFD, 1};
  const std::size_t n = l.n;
  char32_t cp = l.bits;
  const char32_t min = l.min;
  if (i + n > s.size()) return {0xFFFD, 1};
  for (std::size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return {0xFFFD, 1};
    // Each following byte adds six bits: C3 A9 gives (3 << 6) | 0x29 = 0xE9.
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {0xFFFD, 1};
  return {cp, n};
}

bool isUnicodeSpace(char32_t cp) {
  switch (cp) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

std::string_view trimSpace(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    auto ch = decodeAt(s, begin);
    if (!isUnicodeSpace(ch.cp)) break;
    begin += ch.len;
  }
  // end moves only past characters that are not spaces, so inner ones stay: " a b " ends with
  // begin 1 and end 4.
  std::size_t end = begin;
  for (std::size_t i = begin; i < s.size();) {
    auto ch = decodeAt(s, i);
    i += ch.len;
    if (!isUnicodeSpace(ch.cp)) end = i;
  }
  return s.substr(begin, end - begin);
}

}  // namespace tessivo
