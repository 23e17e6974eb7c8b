// One line in the log per missing service and run: a desktop without a notification
// daemon, an Avahi daemon or a tray host is normal, and the program runs on without it.
#pragma once

#include <QString>
#include <string_view>

namespace tessivo::desktop {

// Writes "tessivo: <message>" to the log the first time key is seen in this run;
// later calls with the same key write nothing. Any thread.
void logOnce(std::string_view key, const QString& message);

// Where the log goes: Qt's messages reach stderr (a terminal or the journal) on POSIX; a
// Windows GUI program has no stderr, so there they are also written to tessivo.log in the
// user's local app data folder (started afresh when it has grown past 1 MiB).
void openPlatformLog();

// Forgets every key, so that tests can see a message again.
void resetLogOnceForTests();

}  // namespace tessivo::desktop
