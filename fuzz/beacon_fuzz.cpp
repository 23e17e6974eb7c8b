// Beacons are read from anyone on the LAN: whatever the datagram, decoding never reads
// past it, a decoded beacon re-encodes to the same node ID and port, and however many
// datagrams arrive from however many sources, the radar remembers a bounded number of
// endpoints and hands on a bounded number of dials.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "detail/radar.hpp"
#include "detail/radar_limits.hpp"

namespace {

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "beacon_fuzz: %s\n", what);
    std::abort();
  }
}

std::unique_ptr<tesspipe::radar> r;
std::uint64_t dials = 0;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  tesspipe::NodeID self;
  self.Bytes.fill(0x11);
  // Never started: no socket is opened, datagrams are fed to it directly.
  r = tesspipe::newRadar(
      {}, {}, {},
      [](const std::string& host, int port) {
        check(tesspipe::parseIPv4(host).has_value(), "dial of a non-address");
        check(port > 0 && port <= 65535, "dial of a bad port");
        ++dials;
      },
      self);
  r->networksFn = [] { return std::vector<tesspipe::InterfaceNetwork>{}; };
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  const std::string_view d(reinterpret_cast<const char*>(data), size);
  auto b = tesspipe::decodeBeacon(d);
  if (b) {
    check(size >= tesspipe::kBeaconHeader && d.starts_with("TP01"), "accepted a non-beacon");
    check(b->Port != 0, "port 0 not mapped to the default");
    const std::string_view alias = size > 23 ? d.substr(23) : std::string_view{};
    const auto again = tesspipe::decodeBeacon(tesspipe::encodeBeacon(b->ID, b->Port, alias));
    check(again && again->ID == b->ID && again->Port == b->Port, "round trip changed the beacon");
    check(tesspipe::encodeBeacon(b->ID, b->Port, alias).size() <= 87, "beacon over 87 bytes");
  }
  // The source address comes from the input too, so a run sends from many sources.
  tesspipe::IPv4Addr from{10, 0, 0, 1};
  for (std::size_t i = 0; i < 4 && i < size; ++i) from[i] = data[size - 1 - i];
  const auto before = dials;
  r->handleDatagram(d, from);
  check(dials - before <= 1, "more than one dial for one datagram");
  check(r->knownEndpoints().size() <= tesspipe::detail::endpointBook::kDefaultCap,
        "remembered endpoints grew past the cap");
  return 0;
}
