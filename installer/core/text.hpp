// Small text helpers of the installer core. Text is UTF-8 everywhere inside; UTF-16
// appears only at a Windows API call.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "tess/utf8.hpp"

namespace tessinst {

namespace detail {
struct UpperPair {
  uint16_t from, to;
};
// The simple upper-case mapping of the Basic Multilingual Plane, sorted by `from`,
// generated at build time from the Unicode character database.
extern const UpperPair kUpperTable[];
extern const size_t kUpperTableSize;
}  // namespace detail

// The upper case of one code point as Windows folds file names for comparison: the
// simple mapping within the first plane, nothing beyond it. U+0130 stays itself, so
// "\u0130" and "i" remain different names, as NTFS keeps them.
inline uint32_t upperRune(uint32_t c) {
  if (c < 0x80) return c >= 'a' && c <= 'z' ? c - 32 : c;
  if (c > 0xFFFF) return c;
  const detail::UpperPair* end = detail::kUpperTable + detail::kUpperTableSize;
  const detail::UpperPair* it =
      std::lower_bound(detail::kUpperTable, end, c,
                       [](const detail::UpperPair& p, uint32_t v) { return p.from < v; });
  return it != end && it->from == c ? it->to : c;
}

// The case-folded form of a UTF-8 text: equal for names that Windows treats as the
// same file name ignoring case. Bytes that are not UTF-8 are kept as they are.
inline std::string foldCase(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    size_t start = i;
    char32_t c = tess::decodeRune(s, i);
    if (c == tess::kReplacementChar && i - start == 1) {
      out += s[start];
      continue;
    }
    tess::appendUtf8(out, upperRune(c));
  }
  return out;
}

inline bool equalFold(std::string_view a, std::string_view b) { return foldCase(a) == foldCase(b); }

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
