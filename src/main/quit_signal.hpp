// Ending the program from outside (quit/quit_signal.hpp: SIGTERM, SIGINT, SIGHUP) ends it
// the way the tray's Quit does, exit handlers included.
#pragma once

#include <functional>

namespace tessivo::desktop {

// fn runs on the UI thread at the first such signal. Needs a running QCoreApplication.
void onQuitSignal(std::function<void()> fn);

}  // namespace tessivo::desktop
