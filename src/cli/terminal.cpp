#include "cli/terminal.hpp"

#include <cstdio>

#include "tess/hex.hpp"
#include "tess/utf8.hpp"
#include "tesspipe/peertext.hpp"

namespace tesscli {

namespace {

void appendDigits(std::string& out, std::uint32_t v, int digits) {
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
    out += "0123456789abcdef"[(v >> shift) & 0xf];
}

void appendCodeEscape(std::string& out, char32_t c, bool json) {
  if (c <= 0xFFFF) {
    out += "\\u";
    appendDigits(out, c, 4);
  } else if (json) {  // JSON spells code points past U+FFFF as a surrogate pair
    const std::uint32_t v = c - 0x10000;
    out += "\\u";
    appendDigits(out, 0xD800 + (v >> 10), 4);
    out += "\\u";
    appendDigits(out, 0xDC00 + (v & 0x3FF), 4);
  } else {
    out += "\\U";
    appendDigits(out, c, 8);
  }
}

void writeLine(const std::string& s) {
  std::fwrite(s.data(), 1, s.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

std::string forTerminal(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t start = i;
    const char32_t c = tess::decodeRune(s, i);
    if (c == tess::kReplacementChar && i - start == 1) {
      out += "\\x";
      tess::appendHex(out, static_cast<unsigned char>(s[start]));
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7f) {
      out += "\\x";
      tess::appendHex(out, static_cast<unsigned char>(c));
    } else if (tesspipe::IsHiddenRune(c)) {
      appendCodeEscape(out, c, false);
    } else {
      out.append(s.substr(start, i - start));
    }
  }
  return out;
}

std::string jsonForTerminal(std::string_view json) {
  // Outside its strings a JSON text is ASCII, so whatever is past it, or DEL, sits in a
  // string, where an escape means the same.
  std::string out;
  out.reserve(json.size());
  for (std::size_t i = 0; i < json.size();) {
    const std::size_t start = i;
    const char32_t c = tess::decodeRune(json, i);
    if (c == 0x7f || (c >= 0x80 && tesspipe::IsHiddenRune(c))) {
      appendCodeEscape(out, c, true);
    } else {
      out.append(json.substr(start, i - start));
    }
  }
  return out;
}

void errorLine(std::string_view msg) { writeLine("tessivo-cli: " + forTerminal(msg) + "\n"); }

void noteLine(std::string_view line) { writeLine(forTerminal(line) + "\n"); }

}  // namespace tesscli
