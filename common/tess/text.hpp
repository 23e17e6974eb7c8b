// Plain text helpers every layer shares, so each rule is written once.
#pragma once

#include <string>
#include <string_view>

namespace tess {

// ASCII letters lowered, every other byte kept. Unlike std::tolower it ignores the
// process's locale, which the desktop sets from the user's environment and which could
// otherwise change the bytes of UTF-8 text.
inline std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// What follows the last '/' or '\': a file's name from a path of either system; the
// whole text when it holds no separator, empty when it ends with one.
inline std::string_view lastPathElement(std::string_view path) {
  const auto pos = path.find_last_of("/\\");
  return pos == std::string_view::npos ? path : path.substr(pos + 1);
}

}  // namespace tess
