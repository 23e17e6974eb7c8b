// The Windows reserved-device-name rule, shared by the receive store and the installer.
#include "tess/devicename.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(DeviceName, ReservedAsWindowsOpensThem) {
  const struct {
    std::string name;
    std::size_t stem;  // 0: an ordinary name
  } cases[] = {
      {"CON", 3},
      {"con", 3},
      {"Nul.tar.gz", 3},
      {"aux.", 3},
      {"PRN:", 3},
      {"CON .txt", 3},
      {"CONIN$", 6},
      {"conout$.log", 7},
      {"COM1", 4},
      {"lpt9.x", 4},
      {"COM\xc2\xb9", 5},
      {"lpt\xc2\xb3.doc", 5},
      // Windows' device check takes the digits 1 to 9 and the superscripts one to three
      // only: "COM0.c" and "LPT0" are created and opened as files.
      {"COM0", 0},
      {"lpt0.log", 0},
      {"COM10", 0},
      {"COM\xc2\xb4", 0},
      {"COM\xc2\xb9\xc2\xb9", 0},
      {"CONSOLE", 0},
      {"xcon", 0},
      {"con_", 0},
      {"LPT", 0},
      {".con", 0},
      {" con", 0},
      {"", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(tess::reservedDeviceStem(c.name), c.stem);
    EXPECT_EQ(tess::isReservedDeviceName(c.name), c.stem != 0);
  }
}

}  // namespace
