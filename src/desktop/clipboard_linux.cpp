#include <QMimeData>

#include "desktop/clipboard.hpp"

namespace tessivo::desktop::clipnative {

// X11 and Wayland keep no sequence number: the count comes from Qt's change reports.
std::optional<std::int64_t> changeCount() { return std::nullopt; }

bool sensitive(const QMimeData& data) {
  return data.hasFormat(kPasswordHintFormat) &&
         data.data(kPasswordHintFormat).trimmed() == QByteArrayLiteral("secret");
}

}  // namespace tessivo::desktop::clipnative
