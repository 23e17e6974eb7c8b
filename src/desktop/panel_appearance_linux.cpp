// An XEmbed tray manager may publish the colours its icons should use in
// _NET_SYSTEM_TRAY_COLORS on its selection window (foreground, error, warning, success,
// each as three 16-bit channels): a light foreground means a dark panel. Trays that say
// nothing, and StatusNotifier hosts, leave the choice to the apps' appearance.
#include <xcb/xcb.h>

#include <QGuiApplication>
#include <memory>
#include <string>

#include "desktop/panel_appearance.hpp"

namespace tessivo::desktop::panelnative {
namespace {

xcb_atom_t atom(xcb_connection_t* c, const std::string& name) {
  std::unique_ptr<xcb_intern_atom_reply_t, decltype(&free)> r(
      xcb_intern_atom_reply(
          c, xcb_intern_atom(c, 1, static_cast<std::uint16_t>(name.size()), name.c_str()), nullptr),
      &free);
  return r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
}

}  // namespace

// X11 has a compositing manager while someone owns _NET_WM_CM_Sn; a Wayland compositor
// always composites; other platforms (offscreen, VNC) draw no shadow.
bool windowsComposited() {
  const QString name = QGuiApplication::platformName();
  if (name.startsWith(QLatin1String("wayland"))) return true;
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  xcb_connection_t* c = x11 ? x11->connection() : nullptr;
  if (!c) return false;
  const xcb_atom_t sel = atom(c, "_NET_WM_CM_S0");
  if (sel == xcb_atom_t{XCB_ATOM_NONE}) return false;
  std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&free)> owner(
      xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, sel), nullptr), &free);
  return owner && owner->owner != XCB_WINDOW_NONE;
}

std::optional<bool> readPanelDark() {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  xcb_connection_t* c = x11 ? x11->connection() : nullptr;
  if (!c) return std::nullopt;
  const xcb_atom_t sel = atom(c, "_NET_SYSTEM_TRAY_S0");
  const xcb_atom_t colors = atom(c, "_NET_SYSTEM_TRAY_COLORS");
  if (sel == xcb_atom_t{XCB_ATOM_NONE} || colors == xcb_atom_t{XCB_ATOM_NONE}) return std::nullopt;
  std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&free)> owner(
      xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, sel), nullptr), &free);
  if (!owner || owner->owner == XCB_WINDOW_NONE) return std::nullopt;
  std::unique_ptr<xcb_get_property_reply_t, decltype(&free)> prop(
      xcb_get_property_reply(
          c, xcb_get_property(c, 0, owner->owner, colors, XCB_ATOM_CARDINAL, 0, 12), nullptr),
      &free);
  if (!prop || prop->format != 32 || xcb_get_property_value_length(prop.get()) < 12) {
    return std::nullopt;
  }
  const auto* v = static_cast<const std::uint32_t*>(xcb_get_property_value(prop.get()));
  // Rec. 601 luma of the foreground, channels of 0 to 65535.
  const double luma = (0.299 * v[0] + 0.587 * v[1] + 0.114 * v[2]) / 65535.0;
  return luma > 0.5;
}

}  // namespace tessivo::desktop::panelnative
