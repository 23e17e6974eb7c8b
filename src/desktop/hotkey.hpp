// A global hot key: a key combination that reaches the program whatever window has the
// keyboard. X11 grabs it on the root window (hotkey_linux.cpp), Windows registers it
// (hotkey_windows.cpp); Wayland and the offscreen platform cannot grab keys.
#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tess/error.hpp"

namespace tessivo::desktop {

// A parsed combination such as "alt+space" or "ctrl+shift+F5".
struct hotKeySpec {
  bool ctrl = false;
  bool alt = false;
  bool shift = false;
  bool meta = false;  // the Super / Windows key
  std::string key{};  // lower case: "space", "a", "7", "f5"

  friend bool operator==(const hotKeySpec&, const hotKeySpec&) = default;
};

// Modifiers and one key joined by "+", case-insensitive; the key is a letter, a digit,
// "space" or F1 to F12. Nothing for anything else.
std::optional<hotKeySpec> parseHotKey(std::string_view combo);

// The platform's grab. fire runs on the UI thread at each press (repeats of a held key
// are not presses).
class nativeHotKey {
 public:
  virtual ~nativeHotKey() = default;
  virtual tess::Status grab(const hotKeySpec& spec, std::function<void()> fire) = 0;
};
std::unique_ptr<nativeHotKey> makeNativeHotKey();

class GlobalHotKey : public QObject {
  Q_OBJECT
 public:
  explicit GlobalHotKey(QObject* parent = nullptr);
  ~GlobalHotKey() override;

  // Grabs combo. Fails, and says so once in the log, when the combination is not
  // understood, the platform cannot grab keys or another program holds it; the
  // program runs on without it.
  tess::Status grab(const QString& combo);

 signals:
  void activated();

 private:
  std::unique_ptr<nativeHotKey> m_native;
};

}  // namespace tessivo::desktop
