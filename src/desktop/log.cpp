#include "desktop/log.hpp"

#include <QtGlobal>
#include <mutex>
#include <set>
#include <string>

namespace tessivo::desktop {
namespace {

std::mutex logMu;
std::set<std::string, std::less<>>& seenKeys() {
  static std::set<std::string, std::less<>> keys;
  return keys;
}

}  // namespace

void logOnce(std::string_view key, const QString& message) {
  {
    std::lock_guard lock(logMu);
    if (!seenKeys().emplace(key).second) return;
  }
  qWarning("tessivo: %s", qUtf8Printable(message));
}

void resetLogOnceForTests() {
  std::lock_guard lock(logMu);
  seenKeys().clear();
}

}  // namespace tessivo::desktop
