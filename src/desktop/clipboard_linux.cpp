#include <QMimeData>

#include "desktop/clipboard.hpp"
#include "desktop/datacontrol.hpp"
#include "desktop/log.hpp"

namespace tessivo::desktop::clipnative {

// X11 and Wayland keep no sequence number: the count comes from Qt's change reports.
std::optional<std::int64_t> changeCount() { return std::nullopt; }

bool sensitive(const QMimeData& data) {
  return data.hasFormat(kPasswordHintFormat) &&
         data.data(kPasswordHintFormat).trimmed() == QByteArrayLiteral("secret");
}

std::unique_ptr<backgroundClipboard> openBackground(backgroundSync& sync) {
  // An X11 session (or the offscreen platform) shows every copy to every client.
  if (qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
    sync = backgroundSync::always;
    return nullptr;
  }
  auto dc = openDataControl();
  if (!dc) {
    sync = backgroundSync::focusOnly;
    logOnce("datacontrol",
            QStringLiteral("clipboard: %1; copies made while Tessivo is in the background are "
                           "not seen (background sync needs a compositor with the "
                           "ext-data-control-v1 or wlr-data-control protocol)")
                .arg(QString::fromStdString(dc.error().message())));
    return nullptr;
  }
  sync = backgroundSync::dataControl;
  logOnce("datacontrol",
          QStringLiteral("clipboard: background sync through %1").arg((*dc)->protocolName()));
  return std::move(*dc);
}

}  // namespace tessivo::desktop::clipnative
