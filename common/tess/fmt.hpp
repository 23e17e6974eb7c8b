// The one formatter behind every message text. It implements exactly the verbs the
// messages use: %d %s %q %x %#x %.1f (any precision) %c %w and %%, with Go-style %q.
#pragma once

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "tess/error.hpp"
#include "tess/hex.hpp"
#include "tess/utf8.hpp"

namespace tess {

// x with prec digits after the point, always with a "." whatever the C locale says
// (the desktop app sets the user's, where it may be a comma). Large values get the
// room they need rather than being cut short.
inline void appendFixed(std::string& out, double x, int prec) {
  // Enough for ordinary values; 1e300 with two decimals needs 304 characters and takes the larger
  // buffer below.
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, prec);
  if (r.ec == std::errc{}) {
    out.append(buf, r.ptr);
    return;
  }
  // The largest double has 309 digits before the point, so 320 leaves room for the sign and the
  // point besides the prec decimals. prec must not be negative; the formatter turns an absent one
  // into 6 first.
  std::string big(320 + static_cast<std::size_t>(prec), '\0');
  r = std::to_chars(big.data(), big.data() + big.size(), x, std::chars_format::fixed, prec);
  out.append(big.data(), r.ec == std::errc{} ? r.ptr : big.data());
}

// Go's strconv.Quote: double quotes, backslash escapes, invalid UTF-8 as \xNN,
// control and non-printable C1 characters as \u00NN; other code points kept.
inline std::string quote(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    const size_t start = i;
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '\a':
          out += "\\a";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\v':
          out += "\\v";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '"':
          out += "\\\"";
          break;
        default:
          // The remaining ASCII control characters have no short escape: 0x1b becomes \x1b.
          if (c < 0x20 || c == 0x7f) {
            out += "\\x";
            appendHex(out, c);
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    // Moves i past the whole sequence, or past one byte if it is invalid. A real U+FFFD takes
    // three bytes, which is how the test below tells the two apart.
    const char32_t cp = decodeRune(s, i);
    if (cp == kReplacementChar && i - start == 1) {  // an invalid byte, not a real U+FFFD
      out += "\\x";
      appendHex(out, c);
    } else if (cp < 0xA0 || cp == 0xAD || cp == 0x2028 || cp == 0x2029 || cp == 0xFEFF) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(cp));
      out += buf;
    } else {
      out.append(s.substr(start, i - start));
    }
  }
  out += '"';
  return out;
}

// One argument of a format call.
class FmtArg {
 public:
  // Integers are widened to one of two types, so the formatter needs no case per width. A char
  // counts as an integer too: 'A' prints as 65 unless the verb is %c.
  template <class T>
  requires(std::is_integral_v<T>&& std::is_signed_v<T>) FmtArg(T v)
      : v_(static_cast<long long>(v)) {}
  template <class T>
  requires(std::is_integral_v<T>&& std::is_unsigned_v<T> && !std::is_same_v<T, bool>) FmtArg(T v)
      : v_(static_cast<unsigned long long>(v)) {}
  FmtArg(bool v) : v_(std::string_view(v ? "true" : "false")) {}
  FmtArg(double v) : v_(v) {}
  FmtArg(float v) : v_(static_cast<double>(v)) {}
  // Text is viewed, not copied, so it must live until the format call is done.
  FmtArg(std::string_view v) : v_(v) {}
  FmtArg(const std::string& v) : v_(std::string_view(v)) {}
  // v must be non-null and zero-terminated, since its length is measured here.
  FmtArg(const char* v) : v_(std::string_view(v)) {}
  FmtArg(const Error& e) : v_(&e) {}

  using Value = std::variant<long long, unsigned long long, double, std::string_view, const Error*>;
  const Value& value() const { return v_; }

 private:
  Value v_;
};

namespace detail {

struct Formatted {
  std::string text;
  // Points at the caller's own Error, so it is valid only as long as that argument.
  const Error* wrapped = nullptr;
};

// Copies literal text and gives each verb the next argument. The argument's type picks the branch
// and the verb only refines it, so "%s: %d" with "port" and 80 gives "port: 80", and %s with 80
// would print 80 as well. Surplus arguments are ignored.
inline Formatted vformat(std::string_view f, std::initializer_list<FmtArg> args) {
  Formatted r;
  auto it = args.begin();
  std::string& out = r.text;
  for (size_t i = 0; i < f.size(); ++i) {
    char c = f[i];
    // A '%' that ends the format is plain text: "100%" stays as it is.
    if (c != '%' || i + 1 == f.size()) {
      out += c;
      continue;
    }
    ++i;
    bool alt = false;
    // -1 means that no precision was given, as distinct from "%.0f".
    int prec = -1;
    if (f[i] == '%') {
      out += '%';
      continue;
    }
    if (f[i] == '#') {
      alt = true;
      if (++i == f.size()) break;
    }
    if (f[i] == '.') {
      // Digits accumulate from 0, so "%.12f" goes through 1 to 12 and "%.f" means no decimals.
      prec = 0;
      while (++i < f.size() && f[i] >= '0' && f[i] <= '9') prec = prec * 10 + (f[i] - '0');
      if (i == f.size()) break;
    }
    char verb = f[i];
    // Too few arguments leave a visible mark instead of reading past the list: "%d" becomes
    // "%!d(MISSING)".
    if (it == args.end()) {
      out += "%!";
      out += verb;
      out += "(MISSING)";
      continue;
    }
    const auto& v = it->value();
    ++it;
    std::visit(
        [&](const auto& x) {
          using X = std::decay_t<decltype(x)>;
          char buf[64];
          if constexpr (std::is_same_v<X, long long> || std::is_same_v<X, unsigned long long>) {
            switch (verb) {
              case 'x':
              case 'X':
                if (alt) out += "0x";
                if constexpr (std::is_same_v<X, long long>) {
                  if (x < 0) {
                    out += '-';
                    // Negating in unsigned arithmetic gives the magnitude without overflow, even
                    // for the lowest long long, which yields 8000000000000000.
                    std::snprintf(buf, sizeof buf, "%llx",
                                  0ULL - static_cast<unsigned long long>(x));
                  } else {
                    std::snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(x));
                  }
                } else {
                  std::snprintf(buf, sizeof buf, "%llx", x);
                }
                out += buf;
                break;
              case 'c':
                appendUtf8(out, static_cast<uint32_t>(x));
                break;
              case 'f':
                appendFixed(out, static_cast<double>(x), prec < 0 ? 6 : prec);
                break;
              default:
                out += std::to_string(x);
            }
          } else if constexpr (std::is_same_v<X, double>) {
            // The verb is not consulted for a double: 2.5 prints as 2.500000 even under %s.
            appendFixed(out, x, prec < 0 ? 6 : prec);
          } else if constexpr (std::is_same_v<X, std::string_view>) {
            if (verb == 'q') {
              out += quote(x);
            } else if (verb == 'x') {
              if (alt) out += "0x";
              // Each byte becomes two digits, so "Az" gives 417a.
              for (unsigned char b : x) appendHex(out, b);
            } else {
              out += x;
            }
          } else {
            if (verb == 'q')
              out += quote(x->message());
            else
              out += x->message();
            // Only %w records a cause; with several, the last one wins.
            if (verb == 'w') r.wrapped = x;
          }
        },
        v);
  }
  return r;
}

}  // namespace detail

template <class... A>
std::string sprintf(std::string_view f, const A&... a) {
  // Only the text is kept, so an Error passed for %w adds its message but no cause.
  return detail::vformat(f, {FmtArg(a)...}).text;
}

// Builds an Error; an Error passed for %w becomes its walkable cause.
template <class... A>
Error errorf(std::string_view f, const A&... a) {
  // The FmtArg temporaries end with this statement, but r.wrapped points past them to the caller's
  // Error, which is still alive when it is copied below.
  auto r = detail::vformat(f, {FmtArg(a)...});
  Error e(std::move(r.text));
  if (r.wrapped) return std::move(e).WithCause(*r.wrapped);
  return e;
}

}  // namespace tess
