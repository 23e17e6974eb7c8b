// DNS-SD advertisement and browsing: the Avahi client on Linux (dnssd_linux.cpp), the
// system's DNS-SD API on Windows (dnssd_windows.cpp). Results reach the UI thread.
#pragma once

#include <QMap>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

#include "tess/error.hpp"

namespace tessivo::desktop {

inline constexpr char kServiceType[] = "_tesspipe._tcp";

struct serviceEvent {
  QString instance{};
  QString type{};
  QString host{};  // the resolved address where known, else a host name (may end in ".")
  int port = 0;
  QMap<QString, QString> txt{};
  bool removed = false;
  QString error{};  // the browse failed
};

class dnssdNative;

class DnsSd : public QObject {
  Q_OBJECT
 public:
  explicit DnsSd(QObject* parent = nullptr);
  ~DnsSd() override;

  // Advertises this machine as instance of type on port, with no TXT records, for as
  // long as this object lives; a name clash makes the daemon pick a variant. Without a
  // running daemon it waits for one (said once in the log).
  tess::Status advertise(const QString& instance, const QString& type, int port);
  // Browses type; onEvent runs on the UI thread for each service found (resolved to a
  // host and port) or gone.
  tess::Status browse(const QString& type, std::function<void(const serviceEvent&)> onEvent);

 private:
  std::unique_ptr<dnssdNative> m_native;
};

// The platform side: calls back on any thread; DnsSd moves each report to the UI thread.
class dnssdNative {
 public:
  virtual ~dnssdNative() = default;
  virtual tess::Status advertise(const QString& instance, const QString& type, int port) = 0;
  virtual tess::Status browse(const QString& type, std::function<void(serviceEvent)> onEvent) = 0;
};
std::unique_ptr<dnssdNative> makeDnssdNative();

}  // namespace tessivo::desktop
