// The one UTF-8 decoder and encoder, shared by every Qt-free part. Decoding is strict:
// overlong forms, surrogates, values past U+10FFFF and a missing or stray continuation
// byte decode as U+FFFD one byte at a time, so every byte string has one reading.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tess {

inline constexpr char32_t kReplacementChar = 0xFFFD;

// Appends cp encoded as UTF-8; surrogates and values past U+10FFFF become U+FFFD.
inline void appendUtf8(std::string& out, uint32_t cp) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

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
