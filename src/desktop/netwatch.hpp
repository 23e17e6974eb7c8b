// Network-change events: QNetworkInformation where a backend reports changes, and in any
// case a periodic look at the machine's addresses, which also sees a new address on a
// network that stayed reachable. UI thread only.
#pragma once

#include <QObject>
#include <QStringList>
#include <QTimer>
#include <chrono>
#include <functional>

namespace tessivo::desktop {

struct NetworkWatchOptions {
  std::chrono::milliseconds addressCheckPeriod{2000};
  // The machine's addresses, sorted; tests replace it.
  std::function<QStringList()> addresses{};
};

class NetworkWatch : public QObject {
  Q_OBJECT
 public:
  explicit NetworkWatch(NetworkWatchOptions opts = {}, QObject* parent = nullptr);

 signals:
  // The network configuration changed; several reports of one change may be merged.
  void changed();

 private:
  void checkAddresses();
  void report();

  NetworkWatchOptions m_opts;
  QStringList m_last;
  QTimer m_timer;
  QTimer m_merge;
};

// Every address of every interface that is up, loopback excluded, sorted.
QStringList machineAddresses();

}  // namespace tessivo::desktop
