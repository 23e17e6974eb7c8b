// What the application core asks of the machine and the toolkit about itself:
// environment, names, folders, touch or desktop form, login start. Every method may be
// called from any thread unless it says otherwise, and answers at once.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "tess/error.hpp"

namespace tessivo::platform {

class System {
 public:
  virtual ~System() = default;

  // An environment variable, or nothing when it is not set.
  virtual std::optional<std::string> env(std::string_view name) const = 0;
  // The operating system's name in lower case: "windows", "linux", "macos", "android",
  // "ios", "web" (anything else is taken as Windows by the core).
  virtual std::string osName() const = 0;
  // The device's name as the user set it; may be empty.
  virtual std::string deviceName() const = 0;
  // The device's model; may be empty.
  virtual std::string deviceModel() const = 0;
  // The machine's host name.
  virtual tess::Result<std::string> hostName() const = 0;
  // The program's data folder; "" when there is none.
  virtual std::string dataDir() const = 0;
  // The user's standard Downloads folder.
  virtual tess::Result<std::string> downloadsDir() const = 0;
  // The user's home folder; may be empty.
  virtual std::string homeDir() const = 0;
  // The system's temporary folder.
  virtual std::string tempDir() const = 0;
  // The desktop form (windows, tray) is available.
  virtual bool desktopAvailable() const = 0;
  // The device has a touch screen as its main pointer (phones, tablets).
  virtual bool touchAvailable() const = 0;
  // The system started the program at login.
  virtual bool launchedAtLogin() const = 0;
};

}  // namespace tessivo::platform
