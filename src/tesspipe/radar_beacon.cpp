#include "detail/radar_beacon.hpp"

#include <cstring>

#include "tess/utf8.hpp"
#include "tesspipe/peertext.hpp"

namespace tesspipe {

std::string encodeBeacon(const NodeID& id, int port, std::string_view alias) {
  std::string clean = CleanAlias(alias);
  // Cut on a character's boundary, and without the space a cut may leave at the end.
  if (clean.size() > kBeaconAliasMax) {
    std::size_t end = 0;
    for (std::size_t i = 0; i < clean.size();) {
      tess::decodeRune(clean, i);
      if (i > kBeaconAliasMax) break;
      end = i;
    }
    clean.resize(end);
    if (clean.ends_with(' ')) clean.pop_back();
  }
  if (port <= 0 || port > 65535) port = kDiscoveryPort;
  std::string b = "TP01";
  b.push_back(static_cast<char>((port >> 8) & 0xff));
  b.push_back(static_cast<char>(port & 0xff));
  b.append(reinterpret_cast<const char*>(id.Bytes.data()), id.Bytes.size());
  b.push_back(static_cast<char>(clean.size()));
  b.append(clean);
  return b;
}

std::optional<Beacon> decodeBeacon(std::string_view d) {
  if (d.size() < kBeaconHeader || !d.starts_with("TP01")) return std::nullopt;
  Beacon b;
  const auto hi = static_cast<unsigned char>(d[4]);
  const auto lo = static_cast<unsigned char>(d[5]);
  b.Port = static_cast<std::uint16_t>((hi << 8) | lo);
  if (b.Port == 0) b.Port = kDiscoveryPort;
  std::memcpy(b.ID.Bytes.data(), d.data() + 6, b.ID.Bytes.size());
  return b;
}

}  // namespace tesspipe
