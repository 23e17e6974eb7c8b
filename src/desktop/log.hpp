// One line in the log per missing service and run: a desktop without a notification
// daemon, an Avahi daemon or a tray host is normal, and the program runs on without it.
#pragma once

#include <QString>
#include <string_view>

namespace tessivo::desktop {

// Writes "tessivo: <message>" to the log the first time key is seen in this run;
// later calls with the same key write nothing. Any thread.
void logOnce(std::string_view key, const QString& message);

// Forgets every key, so that tests can see a message again.
void resetLogOnceForTests();

}  // namespace tessivo::desktop
