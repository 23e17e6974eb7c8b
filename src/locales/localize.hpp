// The localisation service behind the message catalog: the surface a text is wanted
// for, run-time overlays, the language matcher, CLDR parent chains, pseudo-locales,
// the translation registry and the lookup rules. Qt-free; texts are UTF-8.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace locales {

// Translations layered over the built-in tables at run time, keyed by language tag and
// message key; an entry is a plain text, optionally with its own formatter.
class Overlay {
 public:
  virtual ~Overlay() = default;

  // Languages the overlay adds to the catalog's own; the matcher may choose them.
  virtual std::vector<std::string> languages() const { return {}; }

  // The fixed text of the entry for (lang, key), or nothing when there is no entry.
  // An entry whose text is empty is still an entry.
  virtual std::optional<std::string> text(std::string_view lang, std::string_view key) const = 0;

  // Text for key in lang with args filled in: the formatter's result where one exists,
  // else the plain text; empty optional when the overlay lacks the key.
  virtual std::optional<std::string> format(std::string_view lang, std::string_view key,
                                            std::string_view hourCycle,
                                            std::span<const std::string_view> args) const = 0;
};

// An overlay held in memory.
class MapOverlay final : public Overlay {
 public:
  using Formatter = std::function<std::string(std::string_view lang, std::string_view hourCycle,
                                              std::span<const std::string_view> args)>;
  struct Entry {
    std::string text;
    Formatter format;  // may be empty
  };

  void set(std::string lang, std::string key, Entry entry);

  std::vector<std::string> languages() const override;
  std::optional<std::string> text(std::string_view lang, std::string_view key) const override;
  std::optional<std::string> format(std::string_view lang, std::string_view key,
                                    std::string_view hourCycle,
                                    std::span<const std::string_view> args) const override;

 private:
  const Entry* find(std::string_view lang, std::string_view key) const;
  std::map<std::string, std::map<std::string, Entry, std::less<>>, std::less<>> entries_;
};

// The surface on whose behalf a text is wanted. The application's implementation reads
// reactive values here, so a render that looks up texts re-runs when they change.
class LocaleScope {
 public:
  virtual ~LocaleScope() = default;
  // The surface's preferred language tag; "en" when none is set.
  virtual std::string preferredLanguage() const = 0;
  // The hour-cycle preference of the surface's locale settings ("h12", "h23", or "").
  virtual std::string hourCycle() const = 0;
  // The surface's overlay, or null.
  virtual const Overlay* overlay() const = 0;
};

// A scope with fixed values, for the command line and tests.
struct FixedScope final : LocaleScope {
  std::string language = "en";
  std::string cycle;
  const Overlay* overlayRef = nullptr;

  FixedScope() = default;
  explicit FixedScope(std::string lang, const Overlay* ov = nullptr)
      : language(std::move(lang)), overlayRef(ov) {}
  std::string preferredLanguage() const override { return language; }
  std::string hourCycle() const override { return cycle; }
  const Overlay* overlay() const override { return overlayRef; }
};

inline constexpr std::string_view kPseudoAccented = "en-XA";
inline constexpr std::string_view kPseudoBidi = "ar-XB";

// The CLDR parent of a tag: an explicit parent-locale entry, else the tag without its
// last subtag; "" (root) after a bare language. Never allocates: the result is a
// prefix of tag or a constant.
std::string_view parentLocale(std::string_view tag);

// Pseudo-localises text for "en-XA" (accented letters, bracketed, padded by about a
// third) or "ar-XB" (each word forced right to left, so it reads mirrored). Text
// between U+E000 and U+E001 is copied unchanged, inside U+200F marks for "ar-XB"; the
// two marks are dropped. Any other tag returns text unchanged.
std::string pseudoLocalize(std::string_view tag, std::string_view text);

// One language's built-in texts: one string of all texts in key order and their
// 16-bit byte lengths. The start offsets are computed once, on first use.
class TextTable {
 public:
  TextTable(std::string_view text, std::span<const std::uint16_t> lengths)
      : text_(text), lengths_(lengths) {}
  TextTable(const TextTable&) = delete;
  TextTable& operator=(const TextTable&) = delete;

  std::size_t size() const { return lengths_.size(); }
  std::string_view at(std::size_t index) const;

 private:
  std::string_view text_;
  std::span<const std::uint16_t> lengths_;
  mutable std::once_flag once_;
  mutable std::vector<std::uint32_t> offsets_;
};

// A piece of a message form: literal text, or the argument at index arg.
struct Piece {
  std::string_view lit;
  int arg = -1;
};

struct MessageSpec {
  std::string_view key;
  std::span<const std::string_view> params;
};

// One column of the message table: a language's static texts by key index and its
// message forms by message index.
struct CatalogLanguage {
  std::string_view tag;
  const TextTable* texts = nullptr;
  std::span<const std::span<const Piece>> forms;
};

// Everything the lookups read; the generated catalog provides the built-in one. The
// first language is the source: pseudo-locales transform it and every lookup ends there.
struct CatalogData {
  std::span<const std::string_view> staticKeys;
  std::span<const MessageSpec> messages;
  std::span<const CatalogLanguage> languages;

  const CatalogLanguage& source() const { return languages.front(); }
  // The catalog's column for tag (as the catalog spells it), or null.
  const CatalogLanguage* find(std::string_view tag) const;
};

// Chooses the language of cat for a requested tag. The pseudo-locales come back
// unchanged. Otherwise the first tag of the request's parent chain that is one of the
// overlay's extra languages wins, then the first that is a catalog language; failing
// both, a catalog language of the same primary language (so traditional Chinese tags
// get the Simplified column, as CLDR's matching data allows), else the source. Accepts
// "_" for "-" and POSIX suffixes such as ".UTF-8".
std::string matchLanguage(const CatalogData& cat, std::string_view requested,
                          std::span<const std::string> extra = {});

// The fields of Messages that steer a lookup.
struct LookupContext {
  std::string_view lang;
  std::string_view hourCycle;
  bool markArgs = false;
  const Overlay* overlay = nullptr;
};

// Static text index of cat for ctx: pseudo-locale first, then per language of the
// parent chain overlay, registry and built-in table (empty entries fall through),
// then at the root the English overlay, registry and built-in text.
std::string lookupText(const CatalogData& cat, const LookupContext& ctx, std::size_t index);

// Parameterised message msg of cat for ctx: like lookupText, but once the chain
// reaches a catalog language other than the source its form is used as it stands.
std::string lookupMessage(const CatalogData& cat, const LookupContext& ctx, std::size_t msg,
                          std::span<const std::string_view> args);

// Joins a message form's pieces with args; with markArgs each argument is enclosed in
// U+E000 ... U+E001 for the pseudo-localiser.
std::string renderForm(std::span<const Piece> form, std::span<const std::string_view> args,
                       bool markArgs);

// Extra translations shared by the whole process; lookups try the overlay, then this,
// then the built-in tables. The product leaves it empty. Thread-safe.
using RegistryFormatter = std::function<std::string(std::span<const std::string_view> args)>;
void registerStaticTexts(std::string lang, std::vector<std::string> texts);
void registerFormatters(std::string lang, std::vector<RegistryFormatter> byMessage);
void clearRegistry();

}  // namespace locales
