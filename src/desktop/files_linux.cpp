#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QUrl>

#include "desktop/files.hpp"

namespace tessivo::desktop::filesnative {

// org.freedesktop.FileManager1 (Nautilus, Dolphin, Nemo, Thunar ...), when it runs or
// the bus can start it.
bool showSelected(const QString& path) {
  auto bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return false;
  const QString service = QStringLiteral("org.freedesktop.FileManager1");
  auto* iface = bus.interface();
  const bool present = iface->isServiceRegistered(service) ||
                       iface->activatableServiceNames().value().contains(service);
  if (!present) return false;
  auto msg = QDBusMessage::createMethodCall(service, "/org/freedesktop/FileManager1",
                                            "org.freedesktop.FileManager1", "ShowItems");
  msg << QStringList{QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded)} << QString();
  return bus.send(msg);
}

}  // namespace tessivo::desktop::filesnative
