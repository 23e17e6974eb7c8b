#include "desktop/dnssd.hpp"

#include <QMetaObject>

namespace tessivo::desktop {

DnsSd::DnsSd(QObject* parent) : QObject(parent), m_native(makeDnssdNative()) {}
// The native side goes first: once it is gone no report can be on its way to this.
DnsSd::~DnsSd() { m_native.reset(); }

tess::Status DnsSd::advertise(const QString& instance, const QString& type, int port) {
  return m_native->advertise(instance, type, port);
}

tess::Status DnsSd::browse(const QString& type, std::function<void(const serviceEvent&)> onEvent) {
  auto fn = std::make_shared<std::function<void(const serviceEvent&)>>(std::move(onEvent));
  return m_native->browse(type, [this, fn](serviceEvent ev) {
    // Queued on this object: dropped if it is destroyed before the UI thread gets there.
    QMetaObject::invokeMethod(
        this, [fn, ev = std::move(ev)] { (*fn)(ev); }, Qt::QueuedConnection);
  });
}

}  // namespace tessivo::desktop
