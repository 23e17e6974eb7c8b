// One application on the fake platform with a fake bus (or a real one on loopback),
// and the few steps every scenario takes: start, connect peers, move the clock.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "platform/fake.hpp"
#include "store/storage.hpp"
#include "support/fake_bus.hpp"
#include "support/temp_dir.hpp"

namespace apptest {

using namespace std::chrono_literals;
using tessivo::platform::ToastTone;

inline tesspipe::NodeID nodeID(std::uint8_t n) {
  tesspipe::NodeID id;
  id.Bytes[0] = n;
  id.Bytes[15] = 0xab;
  return id;
}

inline tesspipe::PeerInfo peer(std::uint8_t n, std::string alias) {
  auto p = tesstest::fakeBus::peer(nodeID(n), std::move(alias));
  p.IP = "10.0.0." + std::to_string(n);
  p.ListenPort = 53319;
  return p;
}

// Minimal PNG-like bytes; the key functions fall back to raw bytes for them.
inline std::vector<std::uint8_t> image(std::uint8_t seed, std::size_t n = 64) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(seed + i);
  return v;
}

inline void writeFile(const std::filesystem::path& p, const std::string& data) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << data;
}

inline std::string fileURI(const std::filesystem::path& p) { return "file://" + p.string(); }

class AppTest : public ::testing::Test {
 protected:
  // Stored preferences before start. Tests default to trusting every new device so that
  // content flows without a trust step; the trust tests set their own.
  std::string storedPrefs = R"({"alias":"Desk","trustNewDevices":true})";
  tessivo::tessAppOptions options;
  tessivo::MemoryStorage storage;
  tesstest::TempDir dir;
  tessivo::platform::FakePlatform fp{storage};
  std::shared_ptr<tesstest::fakeBus> bus = std::make_shared<tesstest::fakeBus>(40001);
  int busStarts = 0;
  std::shared_ptr<tessivo::tessApp> app;

  AppTest() {
    fp.system.data = (dir / "data").string();
    fp.system.temp = (dir / "tmp").string();
    fp.system.downloads = (dir / "Downloads").string();
    std::filesystem::create_directories(dir / "tmp");
    options.lanAddresses = [] { return std::vector<std::string>{"192.168.1.5"}; };
    options.startBus =
        [this](tesspipe::BusConfig cfg) -> tess::Result<std::shared_ptr<tesspipe::BusAPI>> {
      ++busStarts;
      bus->attach(std::move(cfg));
      return bus;
    };
  }

  ~AppTest() override {
    app.reset();
    fp.loop.drain();
  }

  // Starts the app and lets the bus task finish.
  void start() {
    if (!storedPrefs.empty()) storage.values["prefs_v2"] = storedPrefs;
    app = tessivo::tessApp::newTessApp(fp.refs, options);
    settle();
  }

  // Lets every background task finish and runs what they posted.
  void settle() {
    for (int i = 0; i < 50; ++i) {
      ASSERT_TRUE(app->waitForTasks());
      if (fp.loop.drain() == 0 && app->waitForTasks(0ms)) return;
    }
  }

  // The bus reports these peers.
  void connect(std::vector<tesspipe::PeerInfo> list) {
    bus->setPeers(list);
    app->onPeersUpdated(list);
    settle();
  }

  // Moves the clock in poll-sized steps, letting sends finish after each.
  void run(std::chrono::nanoseconds d) {
    auto step = std::chrono::nanoseconds(50ms);
    for (std::chrono::nanoseconds done{0}; done < d; done += step) {
      fp.loop.advance(step);
      settle();
    }
  }

  std::vector<std::string> sentTexts() const {
    std::vector<std::string> out;
    for (const auto& s : bus->log()) {
      if (s.kind == "text") out.push_back(s.text);
    }
    return out;
  }

  std::vector<std::string> toastTitles() const {
    std::vector<std::string> out;
    for (const auto& t : fp.feedback.toasts) out.push_back(t.title);
    return out;
  }

  const std::vector<tessivo::feedItem>& feed() const { return *app->feed.peek(); }
};

}  // namespace apptest
