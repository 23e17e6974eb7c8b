// The texts of the installer's dialogs in the languages it speaks. A language is
// spoken only when the manifest declares a name for it (exactly or by its primary
// language); otherwise the dialogs are English.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "config.hpp"

namespace tessinst {

struct words {
  std::string Install;
  std::string Uninstall;
  std::string Browse;
  std::string Desktop;
  std::string Open;
  std::string Running;  // "%s" is the display name
  std::string Done;
  std::string Working;

  friend bool operator==(const words&, const words&) = default;
};

struct dialogWords : words {
  std::string Cancel;
  std::string Close;
  // Asked before replacing files that stand in the folder outside an installation;
  // "%s" is the list of them, one a line.
  std::string Replace;
};

// The default set.
const words& englishWords();
const words& traditionalChineseWords();
const words& brazilianWords();
// The complete set of a primary language (low 10 bits of a LANGID), if there is one.
const words* fullWords(uint16_t primary);

// A partial set: no Desktop and Running texts.
struct moreWordsRow {
  const char* Install;
  const char* Uninstall;
  const char* Browse;
  const char* Open;
  const char* Done;
  const char* Working;
};
// Looked up by the exact LANGID given (callers try the whole one, then the primary).
const moreWordsRow* moreWords(uint16_t langid);

struct buttonWordsRow {
  const char* Cancel;
  const char* Close;
};
const buttonWordsRow* buttonWords(uint16_t langid);

words catalogWords(uint16_t language, const Manifest& m);
dialogWords installerWords(uint16_t language, const Manifest& m);

inline constexpr uint32_t kTdfRtlLayout = 0x2000;
// TDF_RTL_LAYOUT when Install begins with a right-to-left letter (U+0590 to U+08FF).
uint32_t layoutFlag(const words& w);

}  // namespace tessinst
