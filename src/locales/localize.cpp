/*
 * Turns a language tag and a text or message index into a finished UTF-8 string. matchLanguage
 * first settles a request on one tag; lookupText and lookupMessage then climb from that tag
 * through parentLocale, asking the overlay, the registry and the built-in column at each step, and
 * end at the catalog's source language. A pseudo-locale instead takes the source wording and sends
 * it through pseudoLocalize, with renderForm marking the arguments so they come through unaltered.
 * Lookups compare tags exactly, so they need the spelling matchLanguage returns. The registry is
 * shared by the whole process behind one shared mutex, while a MapOverlay has no lock of its own.
 */
#include "locales/localize.hpp"

#include <algorithm>
#include <array>
#include <cassert>
#include <shared_mutex>
#include <utility>

#include "tess/utf8.hpp"

namespace locales {

// ---- overlay held in memory ----

void MapOverlay::set(std::string lang, std::string key, Entry entry) {
  // A second call for the same pair replaces the whole entry, so a new entry without a formatter
  // also drops the old formatter.
  entries_[std::move(lang)].insert_or_assign(std::move(key), std::move(entry));
}

std::vector<std::string> MapOverlay::languages() const {
  std::vector<std::string> out;
  out.reserve(entries_.size());
  for (const auto& [lang, _] : entries_) out.push_back(lang);
  return out;
}

// The result points into entries_, and a later set for the same pair changes the entry under it;
// text and format therefore copy before they return.
const MapOverlay::Entry* MapOverlay::find(std::string_view lang, std::string_view key) const {
  auto l = entries_.find(lang);
  if (l == entries_.end()) return nullptr;
  auto k = l->second.find(key);
  return k == l->second.end() ? nullptr : &k->second;
}

std::optional<std::string> MapOverlay::text(std::string_view lang, std::string_view key) const {
  if (const Entry* e = find(lang, key)) return e->text;
  return std::nullopt;
}

std::optional<std::string> MapOverlay::format(std::string_view lang, std::string_view key,
                                              std::string_view hourCycle,
                                              std::span<const std::string_view> args) const {
  const Entry* e = find(lang, key);
  if (e == nullptr) return std::nullopt;
  // An empty std::function tests false here; calling it would throw. The formatter is given the
  // tag the entry was found under, which may be a parent of the language the user asked for.
  if (e->format) return e->format(lang, hourCycle, args);
  return e->text;
}

// ---- tags ----

namespace {

// ASCII arithmetic rather than std::tolower, whose result depends on the C locale and which is
// undefined for negative char values.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool equalFold(std::string_view a, std::string_view b) {
  // The size test comes first because std::equal with three iterators would read past the end of a
  // shorter b.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return lower(x) == lower(y); });
}

// BCP 47 casing: language lower, script title, region upper; "_" read as "-"; a POSIX
// ".codeset" or "@modifier" suffix dropped.
std::string canonicalTag(std::string_view raw) {
  raw = raw.substr(0, raw.find_first_of(".@"));
  std::string out;
  std::size_t pos = 0;
  bool first = true;
  // After the last subtag pos is raw.size() + 1, which ends the loop. Empty subtags are skipped,
  // so "en__us-" gives "en-US".
  while (pos <= raw.size()) {
    std::size_t end = raw.find_first_of("-_", pos);
    if (end == std::string_view::npos) end = raw.size();
    std::string_view sub = raw.substr(pos, end - pos);
    pos = end + 1;
    if (sub.empty()) continue;
    if (!first) out += '-';
    for (std::size_t i = 0; i < sub.size(); ++i) {
      char c = sub[i];
      // Position and length decide the case: "ZH_hant_tw" becomes "zh-Hant-TW", and the digits of
      // "es-419" pass through upper unchanged.
      if (first)
        c = lower(c);
      else if (sub.size() == 4)
        c = i == 0 ? upper(c) : lower(c);
      else if (sub.size() == 2 || (sub.size() == 3 && sub[0] >= '0' && sub[0] <= '9'))
        c = upper(c);
      else
        c = lower(c);
      out += c;
    }
    first = false;
  }
  return out;
}

// An empty parent stands for the root and ends the chain. Tags must be written in the casing
// canonicalTag produces, since parentLocale compares them exactly.
struct ParentEntry {
  std::string_view tag;
  std::string_view parent;
};

// The CLDR parentLocales entries for the tags we meet: traditional Chinese does not
// fall back to Chinese (that is Simplified), regional English and Spanish go through
// their world varieties, and scripts other than the language's usual one go to root.
constexpr std::array<ParentEntry, 40> kParents{{
    {"az-Arab", ""},
    {"az-Cyrl", ""},
    {"bs-Cyrl", ""},
    {"en-Dsrt", ""},
    {"ha-Arab", ""},
    {"mn-Mong", ""},
    {"pa-Arab", ""},
    {"shi-Latn", ""},
    {"sr-Latn", ""},
    {"uz-Arab", ""},
    {"uz-Cyrl", ""},
    {"zh-Hant", ""},
    {"zh-Hant-MO", "zh-Hant-HK"},
    {"zh-HK", "zh-Hant"},
    {"zh-MO", "zh-Hant-HK"},
    {"zh-TW", "zh-Hant"},
    {"en-150", "en-001"},
    {"en-AG", "en-001"},
    {"en-AU", "en-001"},
    {"en-CA", "en-001"},
    {"en-GB", "en-001"},
    {"en-HK", "en-001"},
    {"en-IE", "en-001"},
    {"en-IN", "en-001"},
    {"en-NZ", "en-001"},
    {"en-SG", "en-001"},
    {"en-ZA", "en-001"},
    {"en-AT", "en-150"},
    {"en-CH", "en-150"},
    {"en-DE", "en-150"},
    {"en-NL", "en-150"},
    {"es-AR", "es-419"},
    {"es-CL", "es-419"},
    {"es-CO", "es-419"},
    {"es-MX", "es-419"},
    {"es-US", "es-419"},
    {"pt-AO", "pt-PT"},
    {"pt-CH", "pt-PT"},
    {"pt-MZ", "pt-PT"},
    {"no", ""},
}};

bool isPseudo(std::string_view lang) { return lang == kPseudoAccented || lang == kPseudoBidi; }

}  // namespace

std::string_view parentLocale(std::string_view tag) {
  // The table has to be asked before a subtag is cut off: "zh-TW" goes to "zh-Hant" and then to
  // the root, never to "zh". An unlisted "de-AT" simply becomes "de".
  for (const auto& p : kParents) {
    if (p.tag == tag) return p.parent;
  }
  std::size_t dash = tag.rfind('-');
  return dash == std::string_view::npos ? std::string_view{} : tag.substr(0, dash);
}

const CatalogLanguage* CatalogData::find(std::string_view tag) const {
  for (const CatalogLanguage& l : languages) {
    if (l.tag == tag) return &l;
  }
  return nullptr;
}

std::string matchLanguage(const CatalogData& cat, std::string_view requested,
                          std::span<const std::string> extra) {
  std::string tag = canonicalTag(requested);
  // Canonical casing has already turned "en_xa" into "en-XA", so an exact comparison is enough.
  if (isPseudo(tag)) return tag;
  // The whole chain is tried against extra before the catalog is looked at, so a distant overlay
  // language beats a closer column: "es-MX" with extra "es" and a column "es-419" yields "es".
  for (std::string_view l = tag; !l.empty(); l = parentLocale(l)) {
    for (const auto& x : extra) {
      // Returns the overlay's own spelling, because MapOverlay finds its languages by exact match.
      if (equalFold(x, l)) return x;
    }
  }
  for (std::string_view l = tag; !l.empty(); l = parentLocale(l)) {
    for (const CatalogLanguage& c : cat.languages) {
      if (equalFold(c.tag, l)) return std::string(c.tag);
    }
  }
  auto primary = [](std::string_view t) { return t.substr(0, t.find('-')); };
  if (!tag.empty()) {
    // Catches chains that jump past their own language. "zh-TW" never reaches "zh" through its
    // parents, but shares its primary subtag with a "zh" column; the first such column in catalog
    // order wins.
    for (const CatalogLanguage& c : cat.languages) {
      if (equalFold(primary(c.tag), primary(tag))) return std::string(c.tag);
    }
  }
  return std::string(cat.source().tag);
}

// ---- pseudo-localisation ----

namespace {

// Private-use code points, which normal text has no reason to contain. renderForm writes the same
// two as string literals, so both places must change together.
constexpr char32_t kMarkOpen = 0xE000;
constexpr char32_t kMarkClose = 0xE001;

// Indexed by distance from 'a', so both arrays must stay in alphabetical order with one entry per
// letter: 'c' is index 2 and gives "ç".
constexpr std::array<std::string_view, 26> kAccentLower{"å", "ɓ", "ç", "ð", "é", "ƒ", "ĝ", "ĥ", "î",
                                                        "ĵ", "ķ", "ļ", "ḿ", "ñ", "ö", "þ", "ǫ", "ŕ",
                                                        "š", "ţ", "û", "ṽ", "ŵ", "ẋ", "ý", "ž"};
constexpr std::array<std::string_view, 26> kAccentUpper{"Å", "Ɓ", "Ç", "Ð", "É", "Ƒ", "Ĝ", "Ĥ", "Î",
                                                        "Ĵ", "Ķ", "Ļ", "Ḿ", "Ñ", "Ö", "Þ", "Ǫ", "Ŕ",
                                                        "Š", "Ţ", "Û", "Ṽ", "Ŵ", "Ẋ", "Ý", "Ž"};
constexpr std::string_view kPadWords =
    "one two three four five six seven eight nine ten eleven twelve thirteen fourteen fifteen "
    "sixteen seventeen eighteen nineteen twenty";

// Right-to-left mark, right-to-left override and the pop that ends the override. An override left
// open would also reverse the text that follows.
constexpr std::string_view kRLM = "\u200F";
constexpr std::string_view kRLO = "\u202E";
constexpr std::string_view kPDF = "\u202C";

bool isSpaceByte(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

std::string pseudoLocalize(std::string_view tag, std::string_view text) {
  const bool accented = tag == kPseudoAccented;
  if (!accented && tag != kPseudoBidi) return std::string(text);
  if (text.empty()) return {};

  std::string out;
  out.reserve(text.size() * 2 + 8);
  if (accented) out += '[';
  std::size_t transformed = 0;  // code points outside the argument marks, for the padding
  bool inArg = false;
  bool inWord = false;
  // Does nothing when no word is open, so it can be called at every possible boundary. Accented
  // mode never opens a word.
  auto endWord = [&] {
    if (inWord) {
      out += kPDF;
      out += kRLM;
      inWord = false;
    }
  };
  for (std::size_t i = 0; i < text.size();) {
    // A byte that does not start valid UTF-8 stands for itself, so nothing is lost.
    const std::size_t start = i;
    // decodeRune moves i past what it read, which is why the loop has no increment; raw keeps the
    // original bytes for copying.
    const char32_t cp = tess::decodeRune(text, i);
    const std::size_t n = i - start;
    std::string_view raw = text.substr(start, n);
    if (!inArg && cp == kMarkOpen) {
      // Close the running word first, or the argument would be shown inside its override.
      endWord();
      inArg = true;
      if (!accented) out += kRLM;
      continue;
    }
    if (inArg) {
      if (cp == kMarkClose) {
        inArg = false;
        if (!accented) out += kRLM;
      } else {
        out += raw;
      }
      continue;
    }
    ++transformed;
    if (accented) {
      if (cp >= 'a' && cp <= 'z')
        out += kAccentLower[cp - 'a'];
      else if (cp >= 'A' && cp <= 'Z')
        out += kAccentUpper[cp - 'A'];
      else
        out += raw;
      continue;
    }
    if (n == 1 && isSpaceByte(raw[0])) {
      // Whitespace stays outside the override, so "ab cd" becomes two words mirrored separately,
      // still in their order.
      endWord();
      out += raw;
      continue;
    }
    if (!inWord) {
      out += kRLM;
      out += kRLO;
      inWord = true;
    }
    out += raw;
  }
  // The text ended inside an argument; this supplies the mark that the missing close would have
  // written.
  if (inArg && !accented) out += kRLM;
  endWord();
  if (accented) {
    // Translations run about a third longer than English; pad so layouts show it.
    std::size_t want = (transformed + 2) / 3;
    // want is a third of the count rounded up, and is zero only when the text held nothing but
    // marked arguments.
    if (want > 0) {
      // Cuts at the end of a word: 10 code points want 4, the next space is at 7, and the padding
      // is "one two". Past the last space find gives npos and the whole list is used, which caps
      // the padding.
      std::size_t cut = kPadWords.find(' ', std::min(want, kPadWords.size()));
      out += ' ';
      out += kPadWords.substr(0, cut);
    }
    out += ']';
  }
  return out;
}

// ---- built-in tables ----

std::string_view TextTable::at(std::size_t index) const {
  // Lookups on several threads may share a table, so the offsets are filled exactly once. Lengths
  // 3, 0, 5 give offsets 0, 3, 3, 8.
  std::call_once(once_, [this] {
    offsets_.reserve(lengths_.size() + 1);
    std::uint32_t sum = 0;
    offsets_.push_back(0);
    for (std::uint16_t len : lengths_) {
      sum += len;
      offsets_.push_back(sum);
    }
    assert(sum == text_.size());
  });
  // Checked in debug builds only, so callers must keep index in range. The view returned shares
  // the storage behind text_.
  assert(index < lengths_.size());
  return text_.substr(offsets_[index], lengths_[index]);
}

std::string renderForm(std::span<const Piece> form, std::span<const std::string_view> args,
                       bool markArgs) {
  std::string out;
  for (const Piece& p : form) {
    if (p.arg < 0) {
      out += p.lit;
      continue;
    }
    auto idx = static_cast<std::size_t>(p.arg);
    // An argument the caller did not supply renders as empty text instead of reading past the
    // span.
    std::string_view a = idx < args.size() ? args[idx] : std::string_view{};
    if (markArgs) out += "\uE000";
    out += a;
    if (markArgs) out += "\uE001";
  }
  return out;
}

// ---- registry ----

namespace {

// One mutex guards both maps. The vectors are indexed like the catalog's staticKeys and messages;
// an empty string or empty function in a slot means there is no translation.
struct Registry {
  std::shared_mutex mu;
  std::map<std::string, std::vector<std::string>, std::less<>> texts;
  std::map<std::string, std::vector<RegistryFormatter>, std::less<>> formatters;
};

Registry& registry() {
  static Registry r;
  return r;
}

std::optional<std::string> registryText(std::string_view lang, std::size_t index) {
  Registry& r = registry();
  std::shared_lock lock(r.mu);
  // A shortcut for the usual case of an empty registry.
  if (r.texts.empty()) return std::nullopt;
  auto it = r.texts.find(lang);
  if (it == r.texts.end() || index >= it->second.size() || it->second[index].empty()) {
    return std::nullopt;
  }
  // The copy is made while the lock is still held, since a later registration may destroy the
  // stored string.
  return it->second[index];
}

std::optional<std::string> registryFormat(std::string_view lang, std::size_t msg,
                                          std::span<const std::string_view> args) {
  RegistryFormatter f;
  {
    Registry& r = registry();
    std::shared_lock lock(r.mu);
    if (r.formatters.empty()) return std::nullopt;
    auto it = r.formatters.find(lang);
    if (it == r.formatters.end() || msg >= it->second.size() || !it->second[msg]) {
      return std::nullopt;
    }
    // Copied so that the function outlives a replacement or clearRegistry once the lock is gone.
    f = it->second[msg];
  }
  // Called outside the lock: a formatter may itself look texts up.
  return f(args);
}

}  // namespace

void registerStaticTexts(std::string lang, std::vector<std::string> texts) {
  Registry& r = registry();
  std::unique_lock lock(r.mu);
  // Replaces the language's whole array rather than merging. A short array is fine, as
  // registryText checks the bound.
  r.texts.insert_or_assign(std::move(lang), std::move(texts));
}

void registerFormatters(std::string lang, std::vector<RegistryFormatter> byMessage) {
  Registry& r = registry();
  std::unique_lock lock(r.mu);
  r.formatters.insert_or_assign(std::move(lang), std::move(byMessage));
}

// A formatter that a lookup has already copied may still run after this returns.
void clearRegistry() {
  Registry& r = registry();
  std::unique_lock lock(r.mu);
  r.texts.clear();
  r.formatters.clear();
}

// ---- lookups ----

std::string lookupText(const CatalogData& cat, const LookupContext& ctx, std::size_t index) {
  assert(index < cat.staticKeys.size());
  const CatalogLanguage& source = cat.source();
  // Pseudo-locales read the built-in source text directly, past overlay and registry.
  if (isPseudo(ctx.lang)) return pseudoLocalize(ctx.lang, source.texts->at(index));
  const std::string_view key = cat.staticKeys[index];
  for (std::string_view l = ctx.lang; !l.empty(); l = parentLocale(l)) {
    if (ctx.overlay != nullptr) {
      // An overlay entry with empty text ends the search here, whereas empty registry and built-in
      // texts fall through to the parent.
      if (auto t = ctx.overlay->text(l, key)) return std::move(*t);
    }
    if (auto t = registryText(l, index)) return std::move(*t);
    if (const CatalogLanguage* builtin = cat.find(l)) {
      if (std::string_view t = builtin->texts->at(index); !t.empty()) return std::string(t);
    }
  }
  // The chain ran out: "de" without a text arrives here and is answered in the source language,
  // even if that text is empty.
  if (ctx.overlay != nullptr) {
    if (auto t = ctx.overlay->text(source.tag, key)) return std::move(*t);
  }
  if (auto t = registryText(source.tag, index)) return std::move(*t);
  return std::string(source.texts->at(index));
}

std::string lookupMessage(const CatalogData& cat, const LookupContext& ctx, std::size_t msg,
                          std::span<const std::string_view> args) {
  assert(msg < cat.messages.size());
  const CatalogLanguage& source = cat.source();
  if (isPseudo(ctx.lang)) {
    // The recursion is one level deep because source.tag is an ordinary language; a pseudo-locale
    // as source would never end.
    LookupContext plain{
        .lang = source.tag, .hourCycle = ctx.hourCycle, .markArgs = true, .overlay = nullptr};
    return pseudoLocalize(ctx.lang, lookupMessage(cat, plain, msg, args));
  }
  const MessageSpec& spec = cat.messages[msg];
  for (std::string_view l = ctx.lang;; l = parentLocale(l)) {
    // The root is treated as the source language, so the loop needs no condition of its own: it
    // leaves at the break below at the latest.
    const std::string_view t = l.empty() ? source.tag : l;
    if (ctx.overlay != nullptr) {
      if (auto r = ctx.overlay->format(t, spec.key, ctx.hourCycle, args)) return std::move(*r);
    }
    if (auto r = registryFormat(t, msg, args)) return std::move(*r);
    // Leave before the built-in step, so that the source form is rendered by the last line, the
    // one that honours markArgs.
    if (t == source.tag) break;
    if (const CatalogLanguage* builtin = cat.find(l)) {
      // No check for an empty form, unlike lookupText: with columns "en" and "pt", "pt-MZ" climbs
      // through "pt-PT" to "pt" and stops there.
      return renderForm(builtin->forms[msg], args, false);
    }
  }
  return renderForm(source.forms[msg], args, ctx.markArgs);
}

}  // namespace locales
