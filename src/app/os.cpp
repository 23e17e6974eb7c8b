#include "app/os.hpp"

#include <array>
#include <utility>

namespace tessivo {

namespace {

struct osName {
  osKind os;
  std::string_view name;     // as the platform reports it
  std::string_view display;  // as peers and the views show it
};

constexpr std::array<osName, 6> kNames{{{osKind::windows, "windows", "Windows"},
                                        {osKind::gnuLinux, "linux", "Linux"},
                                        {osKind::macos, "macos", "macOS"},
                                        {osKind::android, "android", "Android"},
                                        {osKind::ios, "ios", "iOS"},
                                        {osKind::web, "web", "Web"}}};

}  // namespace

osKind osFromName(std::string_view name) {
  for (const auto& n : kNames) {
    if (n.name == name) return n.os;
  }
  return osKind::other;
}

std::string_view osDisplayName(osKind os) {
  for (const auto& n : kNames) {
    if (n.os == os) return n.display;
  }
  return "windows";
}

}  // namespace tessivo
