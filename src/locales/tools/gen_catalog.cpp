// Writes catalog_gen.hpp and catalog_gen.cpp from the message table.
//   gen_catalog <messages.tsv> <output folder>
// The table is the one place where texts are edited; the output is committed, and a
// test regenerates it and fails on any difference.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Piece {
  std::string lit;
  int arg = -1;
};
// Texts and forms are held by language index, in the order the header row names them.
struct StaticRow {
  std::string key;
  std::vector<std::string> texts;
};
struct MessageRow {
  std::string key;
  std::vector<std::string> params;
  std::vector<std::vector<Piece>> forms;
};
struct Table {
  std::vector<std::string> languages;
  std::vector<StaticRow> statics;
  std::vector<MessageRow> messages;
};

std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  for (;;) {
    std::size_t end = s.find(sep, pos);
    out.push_back(s.substr(pos, end - pos));
    if (end == std::string::npos) return out;
    pos = end + 1;
  }
}

// A C++ string literal for UTF-8 text: quotes, backslashes and control bytes escaped
// (octal, three digits, so a following digit cannot join the escape).
std::string literal(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20 || u == 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", u);
      out += buf;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string upperFirst(std::string s) {
  if (!s.empty() && s[0] >= 'a' && s[0] <= 'z') s[0] = static_cast<char>(s[0] - 'a' + 'A');
  return s;
}

// The parameters of m, each written by item(index), joined by ", ".
template <class F>
std::string listOf(const MessageRow& m, F item) {
  std::string out;
  for (std::size_t i = 0; i < m.params.size(); ++i) {
    if (i) out += ", ";
    out += item(i);
  }
  return out;
}

std::string paramDecls(const MessageRow& m) {
  return listOf(m, [&](std::size_t i) { return "std::string_view " + m.params[i]; });
}
std::string paramNames(const MessageRow& m) {
  return listOf(m, [&](std::size_t i) { return m.params[i]; });
}

bool parseForm(const std::string& form, const std::vector<std::string>& params,
               std::vector<Piece>& out, std::string& err) {
  std::size_t pos = 0;
  while (pos < form.size()) {
    std::size_t open = form.find('{', pos);
    if (open != pos) {
      out.push_back({form.substr(pos, open - pos), -1});
      if (open == std::string::npos) break;
    }
    std::size_t close = form.find('}', open);
    if (close == std::string::npos) {
      err = "unclosed { in " + form;
      return false;
    }
    std::string name = form.substr(open + 1, close - open - 1);
    int idx = -1;
    for (std::size_t i = 0; i < params.size(); ++i) {
      if (params[i] == name) idx = static_cast<int>(i);
    }
    if (idx < 0) {
      err = "unknown parameter {" + name + "} in " + form;
      return false;
    }
    out.push_back({"", idx});
    pos = close + 1;
  }
  return true;
}

// A language tag as the table may name it: subtags of letters and digits joined by "-".
bool wellFormedTag(const std::string& tag) {
  if (tag.empty() || tag.front() == '-' || tag.back() == '-') return false;
  for (std::size_t i = 0; i < tag.size(); ++i) {
    const char c = tag[i];
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum && !(c == '-' && tag[i - 1] != '-')) return false;
  }
  return true;
}

bool sameTag(const std::string& a, const std::string& b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool readLanguages(const std::vector<std::string>& f, Table& t, std::string& err) {
  if (!t.languages.empty() || !t.statics.empty() || !t.messages.empty()) {
    err = "the languages row must come once, before the first text";
    return false;
  }
  if (f.size() < 2) {
    err = "the languages row names no language";
    return false;
  }
  for (std::size_t i = 1; i < f.size(); ++i) {
    if (!wellFormedTag(f[i])) {
      err = "\"" + f[i] + "\" is not a language tag";
      return false;
    }
    for (const auto& seen : t.languages) {
      if (sameTag(seen, f[i])) {
        err = "language " + f[i] + " is named twice";
        return false;
      }
    }
    t.languages.push_back(f[i]);
  }
  return true;
}

bool readTable(const std::string& path, Table& t, std::string& err) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    err = "cannot open " + path;
    return false;
  }
  std::string line;
  int lineNo = 0;
  while (std::getline(in, line)) {
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    auto f = split(line, '\t');
    auto fail = [&](const std::string& why) {
      err = path + ":" + std::to_string(lineNo) + ": " + why;
      return false;
    };
    if (f[0] == "languages") {
      if (!readLanguages(f, t, err)) return fail(err);
      continue;
    }
    if (t.languages.empty()) return fail("the first row must be the languages row");
    const std::size_t n = t.languages.size();
    if (f[0] == "static" && f.size() == 2 + n) {
      t.statics.push_back({f[1], {f.begin() + 2, f.end()}});
    } else if (f[0] == "message" && f.size() == 3 + n) {
      MessageRow m{f[1], split(f[2], ','), std::vector<std::vector<Piece>>(n)};
      for (std::size_t l = 0; l < n; ++l) {
        // A message form is used as it stands once the lookup reaches its language, so an
        // empty cell would show an empty text rather than fall back.
        if (f[3 + l].empty())
          return fail("message " + m.key + " has no text for " + t.languages[l]);
        if (!parseForm(f[3 + l], m.params, m.forms[l], err)) return fail(err);
      }
      t.messages.push_back(std::move(m));
    } else {
      return fail("expected a static row of " + std::to_string(2 + n) +
                  " fields or a message row of " + std::to_string(3 + n));
    }
  }
  if (t.languages.empty()) {
    err = path + ": no languages row";
    return false;
  }
  return true;
}

const char* kBanner =
    "// Generated by src/locales/tools/gen_catalog from messages.tsv. Do not edit.\n";

std::string header(const Table& t) {
  const auto& statics = t.statics;
  const auto& messages = t.messages;
  std::ostringstream o;
  o << kBanner
    << "#pragma once\n\n"
       "#include <array>\n#include <cstddef>\n#include <functional>\n#include <map>\n"
       "#include <string>\n"
       "#include <string_view>\n\n#include \"locales/localize.hpp\"\n\nnamespace locales {\n\n"
    << "inline constexpr std::size_t kStaticCount = " << statics.size() << ";\n"
    << "inline constexpr std::size_t kMessageCount = " << messages.size() << ";\n\n"
    << "// The catalog's languages in column order; the first is the source and the final\n"
       "// fallback.\n"
    << "inline constexpr std::array<std::string_view, " << t.languages.size() << "> kLanguages{";
  for (std::size_t l = 0; l < t.languages.size(); ++l) {
    o << (l ? ", " : "") << literal(t.languages[l]);
  }
  o << "};\n\n"
    << "// Static key indices.\nnamespace key {\n";
  for (std::size_t i = 0; i < statics.size(); ++i) {
    o << "inline constexpr std::size_t " << statics[i].key << " = " << i << ";\n";
  }
  o << "}  // namespace key\n\n// Parameterised message indices.\nnamespace msg {\n";
  for (std::size_t i = 0; i < messages.size(); ++i) {
    o << "inline constexpr std::size_t " << messages[i].key << " = " << i << ";\n";
  }
  o << "}  // namespace msg\n\n"
       "// The catalog's built-in tables and message specs.\n"
       "const CatalogData& builtinCatalog();\n\n"
       "// matchLanguage against the built-in catalog.\n"
       "std::string matchLanguage(std::string_view requested, std::span<const std::string> extra "
       "= {});\n\n"
       "// Texts for one language, made per lookup and not kept.\n"
       "struct Messages {\n"
       "  std::string lang;\n"
       "  std::string hourCycle;  // handed to overlay formatters only\n"
       "  bool markArgs = false;  // enclose arguments in U+E000/U+E001 (pseudo-locales)\n"
       "  const Overlay* overlay = nullptr;\n\n"
       "  // Static text by key index (0 to kStaticCount-1).\n"
       "  std::string text(std::size_t index) const;\n";
  for (const auto& m : messages) {
    o << "  std::string " << upperFirst(m.key) << "(" << paramDecls(m) << ") const;\n";
  }
  o << "\n private:\n  LookupContext context() const;\n};\n\n"
       "// Extra translations for one language; an absent formatter is skipped.\n"
       "struct Translation {\n"
       "  std::map<std::string, std::string, std::less<>> Texts;  // by static key\n";
  for (const auto& m : messages) {
    o << "  std::function<std::string(" << listOf(m, [](std::size_t) { return "std::string_view"; })
      << ")> " << upperFirst(m.key) << ";\n";
  }
  o << "};\n\n"
       "// Adds or replaces the registry's translation for lang; the static-text array is\n"
       "// derived from Texts by key.\n"
       "void RegisterTranslation(std::string lang, const Translation& t);\n\n"
       "// Messages for the surface: its language matched for this catalog, its hour cycle\n"
       "// and its overlay.\n"
       "Messages For(const LocaleScope& scope);\n"
       "// Static text by key index for the surface.\n"
       "std::string textFor(const LocaleScope& scope, std::size_t index);\n\n";
  for (const auto& s : statics) {
    o << "std::string " << upperFirst(s.key) << "(const LocaleScope& scope);\n";
  }
  o << "\n";
  for (const auto& m : messages) {
    o << "std::string " << upperFirst(m.key) << "(const LocaleScope& scope, " << paramDecls(m)
      << ");\n";
  }
  o << "\n}  // namespace locales\n";
  return o.str();
}

std::string source(const Table& t, std::string& err) {
  const auto& statics = t.statics;
  const auto& messages = t.messages;
  std::ostringstream o;
  o << kBanner
    << "#include \"locales/catalog_gen.hpp\"\n\n#include <array>\n#include <cstdint>\n\n"
       "namespace locales {\nnamespace {\n\n";
  o << "constexpr std::array<std::string_view, " << statics.size() << "> kStaticKeys{\n";
  for (const auto& s : statics) o << "    " << literal(s.key) << ",\n";
  o << "};\n\n";
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const auto& m = messages[i];
    o << "constexpr std::array<std::string_view, " << m.params.size() << "> kParams" << i << "{";
    for (std::size_t k = 0; k < m.params.size(); ++k) o << (k ? ", " : "") << literal(m.params[k]);
    o << "};  // " << m.key << "\n";
  }
  o << "\nconstexpr std::array<MessageSpec, " << messages.size() << "> kMessages{{\n";
  for (std::size_t i = 0; i < messages.size(); ++i) {
    o << "    {" << literal(messages[i].key) << ", kParams" << i << "},\n";
  }
  o << "}};\n";

  auto pieces = [&](const std::vector<Piece>& ps) {
    std::string s = "{";
    for (std::size_t i = 0; i < ps.size(); ++i) {
      s += i ? ", " : "";
      s += ps[i].arg < 0 ? "{" + literal(ps[i].lit) + ", -1}"
                         : "{{}, " + std::to_string(ps[i].arg) + "}";
    }
    return s + "}";
  };
  // One block per language: its static texts as one string with their lengths, then its
  // message forms by message index. Names carry the column index, which any tag maps to.
  for (std::size_t l = 0; l < t.languages.size(); ++l) {
    const std::string n = std::to_string(l);
    o << "\n// " << t.languages[l] << "\nconstexpr std::string_view kText" << n << " =\n";
    for (std::size_t i = 0; i < statics.size(); ++i) {
      o << "    " << literal(statics[i].texts[l]) << (i + 1 == statics.size() ? ";\n" : "\n");
    }
    o << "constexpr std::array<std::uint16_t, " << statics.size() << "> kLengths" << n << "{";
    for (std::size_t i = 0; i < statics.size(); ++i) {
      std::size_t len = statics[i].texts[l].size();
      if (len > 0xFFFF) {
        err = "text of " + statics[i].key + " in " + t.languages[l] + " is longer than 65535 bytes";
      }
      o << (i % 16 == 0 ? "\n    " : " ") << len << ",";
    }
    o << "\n};\n";
    for (std::size_t i = 0; i < messages.size(); ++i) {
      o << "constexpr Piece kForm" << n << "_" << i << "[] = " << pieces(messages[i].forms[l])
        << ";\n";
    }
    o << "constexpr std::array<std::span<const Piece>, " << messages.size() << "> kForms" << n
      << "{";
    for (std::size_t i = 0; i < messages.size(); ++i) {
      o << (i % 8 == 0 ? "\n    " : " ") << "kForm" << n << "_" << i << ",";
    }
    o << "\n};\n";
  }

  o << "\n}  // namespace\n\n"
       "const CatalogData& builtinCatalog() {\n"
       "  static const TextTable texts[] = {\n";
  for (std::size_t l = 0; l < t.languages.size(); ++l) {
    o << "      {kText" << l << ", kLengths" << l << "},\n";
  }
  o << "  };\n"
       "  static const CatalogLanguage languages[] = {\n";
  for (std::size_t l = 0; l < t.languages.size(); ++l) {
    o << "      {kLanguages[" << l << "], &texts[" << l << "], kForms" << l << "},\n";
  }
  o << "  };\n"
       "  static const CatalogData data{kStaticKeys, kMessages, languages};\n"
       "  return data;\n}\n\n"
       "std::string matchLanguage(std::string_view requested, std::span<const std::string> extra) "
       "{\n"
       "  return matchLanguage(builtinCatalog(), requested, extra);\n}\n\n"
       "LookupContext Messages::context() const {\n"
       "  return LookupContext{.lang = lang, .hourCycle = hourCycle, .markArgs = markArgs, "
       ".overlay = overlay};\n}\n\n"
       "std::string Messages::text(std::size_t index) const {\n"
       "  return lookupText(builtinCatalog(), context(), index);\n}\n\n";
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const auto& m = messages[i];
    o << "std::string Messages::" << upperFirst(m.key) << "(" << paramDecls(m) << ") const {\n"
      << "  const std::array<std::string_view, " << m.params.size() << "> args{" << paramNames(m)
      << "};\n"
      << "  return lookupMessage(builtinCatalog(), context(), msg::" << m.key << ", args);\n}\n\n";
  }
  o << "void RegisterTranslation(std::string lang, const Translation& t) {\n"
       "  std::vector<std::string> texts(kStaticCount);\n"
       "  for (std::size_t i = 0; i < kStaticCount; ++i) {\n"
       "    if (auto it = t.Texts.find(kStaticKeys[i]); it != t.Texts.end()) texts[i] = "
       "it->second;\n"
       "  }\n"
       "  std::vector<RegistryFormatter> fmts(kMessageCount);\n";
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const auto& m = messages[i];
    std::string call = listOf(m, [](std::size_t k) { return "a[" + std::to_string(k) + "]"; });
    o << "  if (t." << upperFirst(m.key) << ") {\n"
      << "    fmts[msg::" << m.key << "] = [f = t." << upperFirst(m.key)
      << "](std::span<const std::string_view> a) { return f(" << call << "); };\n  }\n";
  }
  o << "  registerStaticTexts(lang, std::move(texts));\n"
       "  registerFormatters(std::move(lang), std::move(fmts));\n}\n\n"
       "namespace {\n"
       "// Static lookups leave the hour cycle unread, so they do not follow its changes.\n"
       "Messages messagesFor(const LocaleScope& scope, bool withHourCycle) {\n"
       "  const Overlay* ov = scope.overlay();\n"
       "  std::vector<std::string> extra;\n"
       "  if (ov != nullptr) extra = ov->languages();\n"
       "  return Messages{.lang = matchLanguage(scope.preferredLanguage(), extra),\n"
       "                  .hourCycle = withHourCycle ? scope.hourCycle() : std::string(),\n"
       "                  .markArgs = false,\n"
       "                  .overlay = ov};\n"
       "}\n"
       "}  // namespace\n\n"
       "Messages For(const LocaleScope& scope) { return messagesFor(scope, true); }\n\n"
       "std::string textFor(const LocaleScope& scope, std::size_t index) {\n"
       "  return messagesFor(scope, false).text(index);\n}\n\n";
  for (const auto& s : statics) {
    o << "std::string " << upperFirst(s.key)
      << "(const LocaleScope& scope) { return textFor(scope, key::" << s.key << "); }\n";
  }
  o << "\n";
  for (const auto& m : messages) {
    o << "std::string " << upperFirst(m.key) << "(const LocaleScope& scope, " << paramDecls(m)
      << ") {\n"
      << "  return For(scope)." << upperFirst(m.key) << "(" << paramNames(m) << ");\n}\n";
  }
  o << "\n}  // namespace locales\n";
  return o.str();
}

bool writeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: gen_catalog <messages.tsv> <output folder>\n";
    return 2;
  }
  Table table;
  std::string err;
  if (!readTable(argv[1], table, err)) {
    std::cerr << "gen_catalog: " << err << "\n";
    return 1;
  }
  std::string hpp = header(table);
  std::string cpp = source(table, err);
  if (!err.empty()) {
    std::cerr << "gen_catalog: " << err << "\n";
    return 1;
  }
  std::string dir = argv[2];
  if (!writeFile(dir + "/catalog_gen.hpp", hpp) || !writeFile(dir + "/catalog_gen.cpp", cpp)) {
    std::cerr << "gen_catalog: cannot write into " << dir << "\n";
    return 1;
  }
  return 0;
}
