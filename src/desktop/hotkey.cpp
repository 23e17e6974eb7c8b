#include "desktop/hotkey.hpp"

#include <algorithm>
#include <cctype>

#include "desktop/log.hpp"
#include "tess/fmt.hpp"
#include "tess/text.hpp"

namespace tessivo::desktop {
namespace {

bool validKey(const std::string& k) {
  if (k == "space") return true;
  if (k.size() == 1) return std::isalnum(static_cast<unsigned char>(k[0])) != 0;
  if (k.size() >= 2 && k.size() <= 3 && k[0] == 'f' &&
      std::all_of(k.begin() + 1, k.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    const int n = std::stoi(k.substr(1));
    return n >= 1 && n <= 12;
  }
  return false;
}

}  // namespace

std::optional<hotKeySpec> parseHotKey(std::string_view combo) {
  hotKeySpec spec;
  std::string rest = tess::asciiLower(combo);
  while (true) {
    const auto plus = rest.find('+');
    if (plus == std::string::npos) break;
    const std::string mod = rest.substr(0, plus);
    rest.erase(0, plus + 1);
    bool* flag = mod == "ctrl" || mod == "control"                 ? &spec.ctrl
                 : mod == "alt"                                    ? &spec.alt
                 : mod == "shift"                                  ? &spec.shift
                 : mod == "meta" || mod == "super" || mod == "win" ? &spec.meta
                                                                   : nullptr;
    if (!flag || *flag) return std::nullopt;  // unknown or repeated modifier
    *flag = true;
  }
  if (!validKey(rest)) return std::nullopt;
  spec.key = rest;
  return spec;
}

GlobalHotKey::GlobalHotKey(QObject* parent) : QObject(parent) {}
GlobalHotKey::~GlobalHotKey() = default;

tess::Status GlobalHotKey::grab(const QString& combo) {
  const std::string text = combo.toStdString();
  auto failed = [&](tess::Error e) -> tess::Status {
    logOnce("hotkey:" + text,
            QString::fromStdString(e.message()) + "; running without the hot key");
    return tess::fail(std::move(e));
  };
  auto spec = parseHotKey(text);
  if (!spec) return failed(tess::errorf("hot key %q not understood", text));
  m_native = makeNativeHotKey();
  if (auto st = m_native->grab(*spec, [this] { emit activated(); }); !st) {
    m_native.reset();
    return failed(tess::errorf("hot key %s: %w", text, st.error()));
  }
  return {};
}

}  // namespace tessivo::desktop
