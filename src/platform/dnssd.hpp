// DNS-SD advertisement and browsing, and the system resolver for the host names they
// report. Threading per method.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tess/error.hpp"

namespace tessivo::platform {

struct ServiceEvent {
  std::string instance{};
  std::string type{};
  std::string host{};  // may end in "."
  int port = 0;
  std::map<std::string, std::string> txt{};
  bool removed = false;                // the service went away
  std::optional<tess::Error> error{};  // the browse failed
};

class ServiceDiscovery {
 public:
  virtual ~ServiceDiscovery() = default;

  // Any thread. False on platforms without DNS-SD.
  virtual bool canDiscover() const = 0;
  // UI thread. Advertises this machine under instance (no TXT records) for the life
  // of the app; fails for a name DNS-SD cannot carry.
  virtual tess::Status advertise(const std::string& instance, const std::string& type,
                                 int port) = 0;
  // UI thread. Browses type; onEvent is called on the UI thread for every event.
  virtual void browse(const std::string& type,
                      std::function<void(const ServiceEvent&)> onEvent) = 0;
  // Any thread; blocks. The addresses of a host name from the system resolver, as text.
  virtual tess::Result<std::vector<std::string>> resolve(const std::string& host) = 0;
};

}  // namespace tessivo::platform
