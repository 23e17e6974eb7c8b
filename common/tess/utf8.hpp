// Code-point helpers shared by the peer link, the store and the formatters. Invalid
// UTF-8 decodes as U+FFFD one byte at a time, so every byte string has one reading.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "tess/fmt.hpp"

namespace tess {

inline constexpr char32_t kReplacementChar = 0xFFFD;

// Decodes the code point at s[i] and advances i past it.
inline char32_t decodeRune(std::string_view s, size_t& i) {
  auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  int n = 0;
  char32_t cp = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3;
    cp = b0 & 0x0F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4;
    cp = b0 & 0x07;
  } else {
    ++i;
    return kReplacementChar;
  }
  if (i + static_cast<size_t>(n) > s.size()) {
    ++i;
    return kReplacementChar;
  }
  for (int k = 1; k < n; ++k) {
    auto b = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return kReplacementChar;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
      (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return kReplacementChar;
  }
  i += static_cast<size_t>(n);
  return cp;
}

// The same text with every invalid sequence replaced by U+FFFD.
inline std::string validUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    size_t start = i;
    char32_t c = decodeRune(s, i);
    if (c == kReplacementChar && i - start == 1) {
      appendUtf8(out, c);
    } else {
      out.append(s.substr(start, i - start));
    }
  }
  return out;
}

// White space as Unicode defines it (property White_Space, as Go's unicode.IsSpace).
inline bool isSpace(char32_t c) {
  switch (c) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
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
      return c >= 0x2000 && c <= 0x200A;
  }
}

// s without leading and trailing white space; invalid bytes are kept as they are.
inline std::string_view trimSpace(std::string_view s) {
  size_t begin = s.size(), end = 0;
  for (size_t i = 0; i < s.size();) {
    size_t start = i;
    if (!isSpace(decodeRune(s, i))) {
      if (begin == s.size()) begin = start;
      end = i;
    }
  }
  if (begin == s.size()) return {};
  return s.substr(begin, end - begin);
}

}  // namespace tess
