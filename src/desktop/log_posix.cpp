#include "desktop/log.hpp"

namespace tessivo::desktop {

// Qt's default handler writes to stderr, which the session keeps.
void openPlatformLog() {}

}  // namespace tessivo::desktop
