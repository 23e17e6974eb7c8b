#include "words.hpp"

namespace tessinst {

namespace {

constexpr uint16_t primaryOf(uint16_t langid) { return langid & 0x3FF; }

bool speaks(uint16_t language, const Manifest& m) {
  for (const auto& n : m.Names) {
    if (n.Language == language || primaryOf(n.Language) == primaryOf(language)) return true;
  }
  return false;
}

// The first code point of a UTF-8 text; 0 when empty or malformed.
uint32_t firstCodePoint(std::string_view s) {
  if (s.empty()) return 0;
  auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned c = b(0);
  if (c < 0x80) return c;
  size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
  if (n == 0 || s.size() < n) return 0;
  uint32_t cp = c & (0x7F >> n);
  for (size_t i = 1; i < n; ++i) cp = cp << 6 | (b(i) & 0x3F);
  return cp;
}

}  // namespace

words catalogWords(uint16_t language, const Manifest& m) {
  if (!speaks(language, m)) return englishWords();
  if ((language | 0x800) == 0x0C04 || language == 0x1404) return traditionalChineseWords();
  if (language == 0x0416) return brazilianWords();
  const moreWordsRow* row = moreWords(language);
  if (!row) row = moreWords(primaryOf(language));
  if (row) {
    const words& en = englishWords();
    return {row->Install, row->Uninstall, row->Browse, en.Desktop,
            row->Open,    en.Running,     row->Done,   row->Working};
  }
  if (const words* w = fullWords(primaryOf(language))) return *w;
  return englishWords();
}

namespace {

// The question before replacing files outside an installation, in the languages
// that have it; English elsewhere.
std::string replaceQuestion(uint16_t language, const Manifest& m) {
  if (speaks(language, m) && primaryOf(language) == 4) {
    if ((language | 0x800) == 0x0C04 || language == 0x1404)
      return "資料夾中已有以下檔案，安裝將取代它們：\n\n%s\n\n是否取代並繼續？";
    return "文件夹中已有以下文件，安装将替换它们：\n\n%s\n\n是否替换并继续？";
  }
  return "These files are already in the folder and would be replaced:\n\n%s\n\nReplace them "
         "and continue?";
}

}  // namespace

dialogWords installerWords(uint16_t language, const Manifest& m) {
  dialogWords d{catalogWords(language, m), "Cancel", "Close", replaceQuestion(language, m)};
  if (static_cast<const words&>(d) != englishWords()) {
    const buttonWordsRow* b = buttonWords(language);
    if (!b) b = buttonWords(primaryOf(language));
    if (b) {
      d.Cancel = b->Cancel;
      d.Close = b->Close;
    }
  }
  return d;
}

uint32_t layoutFlag(const words& w) {
  uint32_t cp = firstCodePoint(w.Install);
  return cp >= 0x0590 && cp <= 0x08FF ? kTdfRtlLayout : 0;
}

}  // namespace tessinst
