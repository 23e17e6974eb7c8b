// Windows: RegisterHotKey for the thread; WM_HOTKEY arrives in the thread's queue, which
// Qt's event dispatcher hands to native event filters.
#include <windows.h>

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>

#include "desktop/hotkey.hpp"
#include "tess/fmt.hpp"

namespace tessivo::desktop {
namespace {

constexpr int kHotKeyId = 0x7e55;

UINT virtualKey(const std::string& key) {
  if (key == "space") return VK_SPACE;
  if (key.size() == 1) {
    const char c = key[0];
    return static_cast<UINT>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  }
  return VK_F1 + static_cast<UINT>(std::stoi(key.substr(1)) - 1);
}

class winHotKey final : public nativeHotKey, public QAbstractNativeEventFilter {
 public:
  ~winHotKey() override {
    if (!m_registered) return;
    QCoreApplication::instance()->removeNativeEventFilter(this);
    UnregisterHotKey(nullptr, kHotKeyId);
  }

  tess::Status grab(const hotKeySpec& spec, std::function<void()> fire) override {
    const UINT mods = MOD_NOREPEAT | (spec.ctrl ? MOD_CONTROL : 0) | (spec.alt ? MOD_ALT : 0) |
                      (spec.shift ? MOD_SHIFT : 0) | (spec.meta ? MOD_WIN : 0);
    if (!RegisterHotKey(nullptr, kHotKeyId, mods, virtualKey(spec.key))) {
      return tess::fail(tess::errorf("RegisterHotKey failed with code %d",
                                     static_cast<long long>(GetLastError())));
    }
    m_registered = true;
    m_fire = std::move(fire);
    QCoreApplication::instance()->installNativeEventFilter(this);
    return {};
  }

  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    if (type != "windows_generic_MSG" && type != "windows_dispatcher_MSG") return false;
    const MSG* msg = static_cast<const MSG*>(message);
    if (msg->message != WM_HOTKEY || msg->wParam != kHotKeyId) return false;
    if (m_fire) m_fire();
    return true;
  }

 private:
  bool m_registered = false;
  std::function<void()> m_fire;
};

}  // namespace

std::unique_ptr<nativeHotKey> makeNativeHotKey() { return std::make_unique<winHotKey>(); }

}  // namespace tessivo::desktop
