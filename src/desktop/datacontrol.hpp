// The Wayland clipboard without the keyboard focus. A Wayland compositor shows the
// clipboard only to the client that has focus, which a tray program never has; the
// data-control protocol (ext-data-control-v1, or the older wlr-data-control that wlroots
// and KDE compositors offer) is the way out: its client sees every selection as it is
// made and may set one. Linux only (datacontrol_linux.cpp).
#pragma once

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <memory>
#include <string>

#include "desktop/clipboard.hpp"
#include "tess/error.hpp"

namespace tessivo::desktop {

// How long one selection may take to be read before what has arrived is used, and how
// many bytes one format may bring: an owner that hangs or floods must not hold the
// clipboard or the memory.
struct dataControlLimits {
  int readTimeoutMs = 3000;
  std::size_t maxFormatBytes = std::size_t{96} << 20;
};

// Connects to the compositor named by WAYLAND_DISPLAY (or `display` when given) on a
// connection of its own, beside Qt's. Fails, with the reason, when there is no
// compositor or it offers no data-control manager or seat. The protocol in use is
// protocolName() of the result.
tess::Result<std::unique_ptr<backgroundClipboard>> openDataControl(const std::string& display = {},
                                                                   dataControlLimits limits = {});

}  // namespace tessivo::desktop
