#include "desktop/netwatch.hpp"

#include <QNetworkInformation>
#include <QNetworkInterface>

namespace tessivo::desktop {

QStringList machineAddresses() {
  QStringList out;
  for (const QNetworkInterface& nif : QNetworkInterface::allInterfaces()) {
    const auto flags = nif.flags();
    if (!(flags & QNetworkInterface::IsUp) || (flags & QNetworkInterface::IsLoopBack)) continue;
    for (const QNetworkAddressEntry& e : nif.addressEntries()) out << e.ip().toString();
  }
  out.sort();
  return out;
}

NetworkWatch::NetworkWatch(NetworkWatchOptions opts, QObject* parent)
    : QObject(parent), m_opts(std::move(opts)) {
  if (!m_opts.addresses) m_opts.addresses = machineAddresses;
  m_last = m_opts.addresses();
  // One change often comes as a burst (link, address, route): report it once.
  m_merge.setSingleShot(true);
  m_merge.setInterval(100);
  connect(&m_merge, &QTimer::timeout, this, &NetworkWatch::changed);
  if (QNetworkInformation::loadDefaultBackend()) {
    auto* info = QNetworkInformation::instance();
    connect(info, &QNetworkInformation::reachabilityChanged, this, &NetworkWatch::report);
    connect(info, &QNetworkInformation::transportMediumChanged, this, &NetworkWatch::report);
  }
  m_timer.setInterval(m_opts.addressCheckPeriod);
  connect(&m_timer, &QTimer::timeout, this, &NetworkWatch::checkAddresses);
  m_timer.start();
}

void NetworkWatch::checkAddresses() {
  QStringList now = m_opts.addresses();
  if (now == m_last) return;
  m_last = std::move(now);
  report();
}

void NetworkWatch::report() { m_merge.start(); }

}  // namespace tessivo::desktop
