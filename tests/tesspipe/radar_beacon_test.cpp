// The beacon datagram: its layout, what is cut and cleaned, and what decodes.
#include "detail/radar_beacon.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/radar_fixtures.hpp"

namespace tesspipe {
namespace {

using tesstest::nodeID;

TEST(RadarBeacon, EncodeLayout) {
  NodeID id;
  for (std::size_t i = 0; i < id.Bytes.size(); ++i)
    id.Bytes[i] = static_cast<std::uint8_t>(0xa0 + i);
  struct Case {
    const char* name;
    int port;
    std::string alias;
    std::uint16_t wirePort;
    std::string wireAlias;
  };
  const Case cases[] = {
      {"plain", 40000, "desk", 40000, "desk"},
      {"no port known", 0, "desk", 53319, "desk"},
      {"port out of range", 70000, "desk", 53319, "desk"},
      {"trimmed", 53319, "  laptop \t\n", 53319, "laptop"},
      {"empty alias", 53319, "   ", 53319, ""},
      {"cut to 64 bytes", 53319, std::string(100, 'x'), 53319, std::string(64, 'x')},
      // 64 bytes hold 21 of these three-byte characters; the 22nd is not split.
      {"cut on a character boundary", 53319,
       [] {
         std::string s;
         for (int i = 0; i < 30; ++i) s += "\xe4\xb8\xad";
         return s;
       }(),
       53319,
       [] {
         std::string s;
         for (int i = 0; i < 21; ++i) s += "\xe4\xb8\xad";
         return s;
       }()},
      {"cleaned as a hello's alias", 53319, "\u202eevil\x1b[0m  \u2800\u2800 desk", 53319,
       "evil[0m desk"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto b = encodeBeacon(id, c.port, c.alias);
    ASSERT_EQ(b.size(), 23 + c.wireAlias.size());
    EXPECT_EQ(b.substr(0, 4), "TP01");
    EXPECT_EQ((static_cast<unsigned char>(b[4]) << 8) | static_cast<unsigned char>(b[5]),
              c.wirePort);
    EXPECT_EQ(std::memcmp(b.data() + 6, id.Bytes.data(), 16), 0);
    EXPECT_EQ(static_cast<unsigned char>(b[22]), c.wireAlias.size());
    EXPECT_EQ(b.substr(23), c.wireAlias);
  }
}

TEST(RadarBeacon, Decode) {
  const auto id = nodeID(0x42);
  const auto full = encodeBeacon(id, 40000, "desk");
  std::string portZero = encodeBeacon(id, 1, "");
  portZero[4] = portZero[5] = '\0';
  std::string tp02 = full;
  tp02[3] = '2';
  struct Case {
    const char* name;
    std::string data;
    std::optional<std::uint16_t> port;
  };
  const Case cases[] = {
      {"full beacon", full, 40000},
      {"23 bytes, no alias", encodeBeacon(id, 40000, ""), 40000},
      {"port 0 means the default", portZero, 53319},
      {"22 bytes", full.substr(0, 22), std::nullopt},
      {"other version", tp02, std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto b = decodeBeacon(c.data);
    ASSERT_EQ(b.has_value(), c.port.has_value());
    if (b) {
      EXPECT_EQ(b->Port, *c.port);
      EXPECT_EQ(b->ID, id);
    }
  }
}

}  // namespace
}  // namespace tesspipe
