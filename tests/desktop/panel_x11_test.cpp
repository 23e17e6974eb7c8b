// The panel's colour as an XEmbed tray manager publishes it: a fake manager on the private
// Xvfb owns the tray selection and sets _NET_SYSTEM_TRAY_COLORS.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <QGuiApplication>
#include <memory>
#include <string>

#include "desktop/panel_appearance.hpp"
#include "session_env.hpp"

namespace tessivo::desktop {
namespace {

xcb_atom_t atom(xcb_connection_t* c, const std::string& name) {
  std::unique_ptr<xcb_intern_atom_reply_t, decltype(&free)> r(
      xcb_intern_atom_reply(
          c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.c_str()), nullptr),
      &free);
  return r->atom;
}

// A tray manager of its own connection: owns _NET_SYSTEM_TRAY_S0 while it lives.
struct fakeTrayManager {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  xcb_window_t win = 0;
  fakeTrayManager() {
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    win = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, win, screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, screen->root_visual, 0, nullptr);
    xcb_set_selection_owner(c, win, atom(c, "_NET_SYSTEM_TRAY_S0"), XCB_CURRENT_TIME);
    xcb_flush(c);
  }
  ~fakeTrayManager() { xcb_disconnect(c); }
  // The icons' foreground (and the other three colours the same).
  void colours(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
    std::uint32_t v[12];
    for (int i = 0; i < 12; i += 3) v[i] = r, v[i + 1] = g, v[i + 2] = b;
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, win, atom(c, "_NET_SYSTEM_TRAY_COLORS"),
                        XCB_ATOM_CARDINAL, 32, 12, v);
    xcb_aux_sync();
  }
  void xcb_aux_sync() { free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); }
};

TEST(PanelAppearance, FollowsTheTrayManagersForeground) {
  if (!tesstest::haveDisplay) GTEST_SKIP() << "no Xvfb";
  EXPECT_EQ(panelnative::readPanelDark(), std::nullopt) << "no tray manager";
  {
    fakeTrayManager tray;
    EXPECT_EQ(panelnative::readPanelDark(), std::nullopt) << "a manager that says nothing";
    tray.colours(0xffff, 0xffff, 0xffff);  // white icons: a dark panel
    EXPECT_EQ(panelnative::readPanelDark(), true);
    tray.colours(0x1c1c, 0x1919, 0x1717);  // dark icons: a light panel
    EXPECT_EQ(panelnative::readPanelDark(), false);
  }
  tesstest::spinFor(100);
  EXPECT_EQ(panelnative::readPanelDark(), std::nullopt) << "the manager is gone";
}

}  // namespace
}  // namespace tessivo::desktop
