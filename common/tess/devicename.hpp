// The one Windows reserved-device-name rule. Windows opens the device, not a file, for a
// name whose stem is CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM1 to COM9 or LPT1 to LPT9
// (the digit may also be a superscript one, two or three), in any case, whatever follows
// the first dot or colon and with spaces before it ignored: "nul", "Com1.txt", "LPT3 .log".
// COM0 and LPT0 are ordinary names: Windows' device check takes only the digits 1 to 9
// and the superscripts, and such files are created and opened like any other. Pure, so
// that every platform tests it.
#pragma once

#include <cstddef>
#include <string_view>

namespace tess {

// The length of the name's reserved stem (without the spaces after it) when the name is
// a device name, else 0.
inline std::size_t reservedDeviceStem(std::string_view name) {
  std::string_view stem = name.substr(0, name.find_first_of(".:"));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  // ASCII case-insensitive: the superscript digits have no case.
  auto is = [](std::string_view text, std::string_view word) {
    if (text.size() != word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
      char c = text[i];
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      if (c != word[i]) return false;
    }
    return true;
  };
  for (std::string_view fixed : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
    if (is(stem, fixed)) return stem.size();
  }
  if (stem.size() < 4 || !(is(stem.substr(0, 3), "COM") || is(stem.substr(0, 3), "LPT"))) return 0;
  const std::string_view digit = stem.substr(3);
  const bool numbered = (digit.size() == 1 && digit[0] >= '1' && digit[0] <= '9') ||
                        digit == "\xC2\xB9" || digit == "\xC2\xB2" || digit == "\xC2\xB3";
  return numbered ? stem.size() : 0;
}

inline bool isReservedDeviceName(std::string_view name) { return reservedDeviceStem(name) != 0; }

}  // namespace tess
