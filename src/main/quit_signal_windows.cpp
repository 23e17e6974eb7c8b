#include "main/quit_signal.hpp"

namespace tessivo::desktop {

// A Windows GUI program is asked to end through its windows (WM_CLOSE, WM_ENDSESSION),
// which Qt turns into events; there is no signal to catch.
void onQuitSignal(std::function<void()>) {}

}  // namespace tessivo::desktop
