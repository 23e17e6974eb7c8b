/*
 * Records one resume and passes the new total to listeners.
 */
#include "desktop/wake.hpp"

namespace tessivo::desktop {

void SystemWake::resumed() {
  ++m_count;
  emit woke(m_count);
}

}  // namespace tessivo::desktop
