// The one formatter behind every message text. It implements exactly the verbs the
// messages use: %d %s %q %x %#x %.1f (any precision) %c %w and %%, with Go-style %q.
#pragma once

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "tess/error.hpp"

namespace tess {

// Go's strconv.Quote: double quotes, backslash escapes, invalid UTF-8 as \xNN,
// control and non-printable C1 characters as \u00NN; other code points kept.
inline std::string quote(std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out = "\"";
  auto u8len = [](unsigned char c) -> int {
    if (c < 0x80) return 1;
    if (c >= 0xC2 && c <= 0xDF) return 2;
    if (c >= 0xE0 && c <= 0xEF) return 3;
    if (c >= 0xF0 && c <= 0xF4) return 4;
    return 0;
  };
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    int n = u8len(c);
    if (n == 1) {
      switch (c) {
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        default:
          if (c < 0x20 || c == 0x7f) {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    bool ok = n > 0 && i + static_cast<size_t>(n) <= s.size();
    uint32_t cp = 0;
    if (ok) {
      cp = c & (0x7F >> n);
      for (int k = 1; k < n; ++k) {
        auto cc = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
        if ((cc & 0xC0) != 0x80) { ok = false; break; }
        cp = (cp << 6) | (cc & 0x3F);
      }
      // Overlong forms, surrogates and values past U+10FFFF are invalid.
      if (ok && ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
                 (cp >= 0xD800 && cp <= 0xDFFF)))
        ok = false;
    }
    if (!ok) {
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
      ++i;
      continue;
    }
    if (cp < 0xA0 || cp == 0xAD || cp == 0x2028 || cp == 0x2029 || cp == 0xFEFF) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(cp));
      out += buf;
    } else {
      out.append(s.substr(i, static_cast<size_t>(n)));
    }
    i += static_cast<size_t>(n);
  }
  out += '"';
  return out;
}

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

// One argument of a format call.
class FmtArg {
 public:
  template <class T>
    requires(std::is_integral_v<T> && std::is_signed_v<T>)
  FmtArg(T v) : v_(static_cast<long long>(v)) {}
  template <class T>
    requires(std::is_integral_v<T> && std::is_unsigned_v<T> && !std::is_same_v<T, bool>)
  FmtArg(T v) : v_(static_cast<unsigned long long>(v)) {}
  FmtArg(bool v) : v_(std::string_view(v ? "true" : "false")) {}
  FmtArg(double v) : v_(v) {}
  FmtArg(float v) : v_(static_cast<double>(v)) {}
  FmtArg(std::string_view v) : v_(v) {}
  FmtArg(const std::string& v) : v_(std::string_view(v)) {}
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
  const Error* wrapped = nullptr;
};

inline Formatted vformat(std::string_view f, std::initializer_list<FmtArg> args) {
  Formatted r;
  auto it = args.begin();
  std::string& out = r.text;
  for (size_t i = 0; i < f.size(); ++i) {
    char c = f[i];
    if (c != '%' || i + 1 == f.size()) {
      out += c;
      continue;
    }
    ++i;
    bool alt = false;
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
      prec = 0;
      while (++i < f.size() && f[i] >= '0' && f[i] <= '9') prec = prec * 10 + (f[i] - '0');
      if (i == f.size()) break;
    }
    char verb = f[i];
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
                    std::snprintf(buf, sizeof buf, "%llx", 0ULL - static_cast<unsigned long long>(x));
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
                std::snprintf(buf, sizeof buf, "%.*f", prec < 0 ? 6 : prec, static_cast<double>(x));
                out += buf;
                break;
              default:
                out += std::to_string(x);
            }
          } else if constexpr (std::is_same_v<X, double>) {
            std::snprintf(buf, sizeof buf, "%.*f", prec < 0 ? 6 : prec, x);
            out += buf;
          } else if constexpr (std::is_same_v<X, std::string_view>) {
            if (verb == 'q') {
              out += quote(x);
            } else if (verb == 'x') {
              static constexpr char hex[] = "0123456789abcdef";
              if (alt) out += "0x";
              for (unsigned char b : x) {
                out += hex[b >> 4];
                out += hex[b & 15];
              }
            } else {
              out += x;
            }
          } else {
            if (verb == 'q') out += quote(x->message());
            else out += x->message();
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
  return detail::vformat(f, {FmtArg(a)...}).text;
}

// Builds an Error; an Error passed for %w becomes its walkable cause.
template <class... A>
Error errorf(std::string_view f, const A&... a) {
  auto r = detail::vformat(f, {FmtArg(a)...});
  Error e(std::move(r.text));
  if (r.wrapped) return std::move(e).WithCause(*r.wrapped);
  return e;
}

}  // namespace tess
