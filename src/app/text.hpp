// UTF-8 helpers the store and the formatters share: code point decoding, Unicode white
// space and trimming. Invalid bytes count as one character each and pass through as is.
#pragma once

#include <cstddef>
#include <string_view>

namespace tessivo {

// Length in bytes of the UTF-8 character at s[i] and its code point; an invalid or cut
// sequence is one byte with code point U+FFFD.
struct utf8Char {
  char32_t cp;
  std::size_t len;
};
utf8Char decodeAt(std::string_view s, std::size_t i);

// The Unicode White_Space property (line breaks, NEL, NBSP and the Z categories).
bool isUnicodeSpace(char32_t cp);

// s without leading and trailing Unicode white space.
std::string_view trimSpace(std::string_view s);

}  // namespace tessivo
