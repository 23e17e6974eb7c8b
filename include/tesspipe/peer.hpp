// Plain records handed from the peer link to the app: peer identity and hello contents,
// received items and transfer progress.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "tesspipe/nodeid.hpp"

namespace tesspipe {

// The payload of a FrameHello (JSON keys "alias", "model", "platform", "port").
struct HelloPayload {
  std::string Alias{};
  std::string Model{};
  std::string Platform{};
  int ListenPort = 0;
};

// One connected peer, built fresh from its session whenever it is reported.
struct PeerInfo {
  NodeID ID;
  std::string Alias{};
  std::string Model{};
  std::string Platform{};
  std::string IP{};
  int ListenPort = 0;
  std::chrono::nanoseconds RTT{0};  // whole microseconds; 0 until measured
  std::chrono::system_clock::time_point Connected;
};

// A file received and stored in the receive directory.
struct ReceivedFile {
  std::string Name{};
  std::string Path{};
  std::string Relative{};
  std::int64_t Size = 0;
  std::string MIME{};
  bool Clipboard = false;
};

// Progress of one file in either direction.
struct TransferProgress {
  std::string PeerAlias{};
  std::string FileName{};
  std::string Direction{};  // "in" or "out"
  std::int64_t Bytes = 0;
  std::int64_t Total = 0;
  bool Done = false;
};

}  // namespace tesspipe
