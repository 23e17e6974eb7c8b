// The lines tessivo-cli prints for bus events: one JSON object per line with the keys
// in a fixed order (--json), or a short human-readable line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tesspipe/busapi.hpp"

namespace tesscli {

// Builds event lines in one of the two formats. Each line ends without a line break.
class eventFormat {
 public:
  explicit eventFormat(bool json) : json_(json) {}

  std::string ready(const tesspipe::NodeID& id, int port) const;
  std::string peers(const std::vector<tesspipe::PeerInfo>& peers) const;
  // Untrusted peers around that hold no session (Bus::Strangers), in the same form.
  std::string strangers(const std::vector<tesspipe::PeerInfo>& peers) const;
  std::string text(const tesspipe::PeerInfo& from, const std::string& text) const;
  std::string image(const tesspipe::PeerInfo& from, std::int64_t bytes,
                    const std::string& path) const;
  std::string file(const tesspipe::PeerInfo& from, const tesspipe::ReceivedFile& f) const;
  std::string progress(const tesspipe::TransferProgress& p) const;

 private:
  std::string listing(const char* name, const std::vector<tesspipe::PeerInfo>& peers) const;
  bool json_;
};

}  // namespace tesscli
