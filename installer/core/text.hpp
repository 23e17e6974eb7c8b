// Small text helpers of the installer core. Text is UTF-8 everywhere inside; UTF-16
// appears only at a Windows API call.
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>

namespace tessinst {

// ASCII lower case. Windows file names compare case-insensitively; folding only ASCII
// keeps the comparison predictable on every host the core is tested on.
inline std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

inline bool equalFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && lower(a) == lower(b);
}

inline bool startsWithFold(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && equalFold(s.substr(0, prefix.size()), prefix);
}

// A file system path from UTF-8 (on Windows std::filesystem would otherwise take the
// narrow text in the ANSI code page).
inline std::filesystem::path fsPath(std::string_view utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

inline std::string utf8(const std::filesystem::path& p) {
  auto u = p.u8string();
  return std::string(u.begin(), u.end());
}

}  // namespace tessinst
