// X11: a passive key grab on the root window for the combination and for each state of
// Caps Lock and Num Lock, which X counts as modifiers; the presses arrive as raw xcb
// events through a native event filter. Other platforms (Wayland, offscreen) cannot grab.
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QGuiApplication>
#include <array>
#include <memory>

#include "desktop/hotkey.hpp"
#include "desktop/hotkey_portal.hpp"
#include "tess/fmt.hpp"

namespace tessivo::desktop {
namespace {

constexpr std::uint16_t kLockMask = XCB_MOD_MASK_LOCK;
constexpr std::uint16_t kNumLockMask = XCB_MOD_MASK_2;
constexpr std::array<std::uint16_t, 4> kLockVariants = {0, kLockMask, kNumLockMask,
                                                        kLockMask | kNumLockMask};

xcb_keysym_t keysymFor(const std::string& key) {
  if (key == "space") return 0x20;
  if (key.size() == 1) return static_cast<unsigned char>(key[0]);           // Latin-1 keysyms
  return 0xffbe + static_cast<xcb_keysym_t>(std::stoi(key.substr(1)) - 1);  // XK_F1 ...
}

class xcbHotKey final : public nativeHotKey, public QAbstractNativeEventFilter {
 public:
  ~xcbHotKey() override {
    if (!m_conn || m_keycode == 0) return;
    QCoreApplication::instance()->removeNativeEventFilter(this);
    for (auto v : kLockVariants) xcb_ungrab_key(m_conn, m_keycode, m_root, m_mods | v);
    xcb_flush(m_conn);
  }

  tess::Status grab(const hotKeySpec& spec, std::function<void()> fire) override {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection()) {
      return tess::fail(tess::errorf("the %s platform cannot grab keys",
                                     QGuiApplication::platformName().toStdString()));
    }
    m_conn = x11->connection();
    m_root = xcb_setup_roots_iterator(xcb_get_setup(m_conn)).data->root;
    m_mods = static_cast<std::uint16_t>(
        (spec.ctrl ? XCB_MOD_MASK_CONTROL : 0) | (spec.alt ? XCB_MOD_MASK_1 : 0) |
        (spec.shift ? XCB_MOD_MASK_SHIFT : 0) | (spec.meta ? XCB_MOD_MASK_4 : 0));
    std::unique_ptr<xcb_key_symbols_t, decltype(&xcb_key_symbols_free)> syms(
        xcb_key_symbols_alloc(m_conn), &xcb_key_symbols_free);
    std::unique_ptr<xcb_keycode_t, decltype(&free)> codes(
        syms ? xcb_key_symbols_get_keycode(syms.get(), keysymFor(spec.key)) : nullptr, &free);
    if (!codes || codes.get()[0] == XCB_NO_SYMBOL) {
      return tess::fail(tess::errorf("no key on this keyboard for %q", spec.key));
    }
    const xcb_keycode_t code = codes.get()[0];
    for (auto v : kLockVariants) {
      auto cookie = xcb_grab_key_checked(m_conn, 1, m_root, m_mods | v, code, XCB_GRAB_MODE_ASYNC,
                                         XCB_GRAB_MODE_ASYNC);
      if (std::unique_ptr<xcb_generic_error_t, decltype(&free)> err(
              xcb_request_check(m_conn, cookie), &free);
          err) {
        for (auto u : kLockVariants) xcb_ungrab_key(m_conn, code, m_root, m_mods | u);
        xcb_flush(m_conn);
        return tess::fail(tess::Error("another program holds it"));
      }
    }
    m_keycode = code;
    m_fire = std::move(fire);
    QCoreApplication::instance()->installNativeEventFilter(this);
    return {};
  }

  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    if (type != "xcb_generic_event_t") return false;
    auto* ev = static_cast<xcb_generic_event_t*>(message);
    const auto kind = ev->response_type & ~0x80;
    if (kind != XCB_KEY_PRESS && kind != XCB_KEY_RELEASE) return false;
    auto* key = reinterpret_cast<xcb_key_press_event_t*>(ev);
    if (key->detail != m_keycode || key->event != m_root) return false;
    if ((key->state & ~(kLockMask | kNumLockMask) & 0xff) != m_mods) return false;
    if (kind == XCB_KEY_RELEASE) {
      m_lastRelease = key->time;
      return true;
    }
    // Auto-repeat sends a release and a press with one time stamp: not a new press.
    if (key->time == m_lastRelease) return true;
    if (m_fire) m_fire();
    return true;
  }

 private:
  xcb_connection_t* m_conn = nullptr;
  xcb_window_t m_root = 0;
  xcb_keycode_t m_keycode = 0;
  std::uint16_t m_mods = 0;
  xcb_timestamp_t m_lastRelease = 0;
  std::function<void()> m_fire;
};

}  // namespace

std::unique_ptr<nativeHotKey> makeNativeHotKey() {
  // On a Wayland session an X11 grab (through XWayland) would fire only while an X11
  // window has the focus: the portal is the way there.
  if (QGuiApplication::platformName() == QLatin1String("wayland") ||
      qgetenv("XDG_SESSION_TYPE") == "wayland")
    return makePortalHotKey(QDBusConnection::sessionBus());
  return std::make_unique<xcbHotKey>();
}

}  // namespace tessivo::desktop
