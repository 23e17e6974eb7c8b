// The contract the application core relies on, held by the real bus (on loopback, no
// discovery) and by the fake that stands in for it in the core's tests: the lifecycle
// calls, the fixed errors of the sends, and what Stop leaves behind.
#include "tesspipe/busapi.hpp"

// What the application sees of the bus must compile without OpenSSL's headers.
#if defined(OPENSSL_TYPES_H) || defined(HEADER_OPENSSL_TYPES_H)
#error "tesspipe/busapi.hpp pulls in OpenSSL"
#endif

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <thread>

#include "support/fake_bus.hpp"
#include "support/temp_dir.hpp"
#include "tesspipe/bus.hpp"
#include "tesspipe/identity.hpp"

namespace tesspipe {
namespace {

using namespace std::chrono_literals;

bool eventually(const std::function<bool()>& cond) {
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < until) {
    if (cond()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return cond();
}

// One BusAPI under test and a way to give it one connected peer.
struct subject {
  std::shared_ptr<BusAPI> bus;
  std::function<NodeID()> addPeer;
};

struct realBuses {
  tesstest::TempDir dir;
  Identity a, b;
  std::shared_ptr<Bus> peer;
  realBuses() {
    a = *LoadIdentity(dir / "a");
    b = *LoadIdentity(dir / "b");
  }
  std::shared_ptr<Bus> start(const Identity& id) {
    auto bus = StartBus(BusConfig{.Identity = &id, .Addr = "127.0.0.1:0", .DisableRadar = true});
    return bus ? *bus : nullptr;
  }
};

subject makeReal() {
  auto r = std::make_shared<realBuses>();
  auto bus = r->start(r->a);
  subject s;
  // The bus keeps its helpers alive: the identities must outlive it.
  s.bus = std::shared_ptr<BusAPI>(bus, bus.get());
  s.addPeer = [r, bus]() -> NodeID {
    r->peer = r->start(r->b);
    bus->ConnectEndpoint("127.0.0.1", r->peer->Port());
    return r->b.ID;
  };
  return s;
}

subject makeFake() {
  auto fake = std::make_shared<tesstest::fakeBus>(40000);
  return {fake, [fake] {
            const NodeID id{{7, 7, 7}};
            fake->setPeers({tesstest::fakeBus::peer(id)});
            return id;
          }};
}

class BusContract : public ::testing::TestWithParam<std::function<subject()>> {};

TEST_P(BusContract, SendsWithoutAPeerFailWithTheFixedError) {
  subject s = GetParam()();
  ASSERT_TRUE(s.bus);
  EXPECT_GT(s.bus->Port(), 0);
  EXPECT_EQ(s.bus->PeerCount(), 0u);
  const std::vector<std::uint8_t> png{0x89, 'P', 'N', 'G'};
  for (const Status& st : {s.bus->PushClipText({}, "hi", false, NodeID{}),
                           s.bus->PushClipImage({}, png, false, NodeID{}),
                           s.bus->SendFiles({}, {}, nullptr, NodeID{})}) {
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().is(ErrNoPeers()));
    EXPECT_EQ(st.error().message(), "tesspipe: no connected peers");
  }
  // Discovery is off and nobody listens on the endpoint: these change nothing.
  s.bus->RoamNow();
  s.bus->SuspendSessions();
  s.bus->ConnectEndpoint("127.0.0.1", 9);
  EXPECT_EQ(s.bus->PeerCount(), 0u);
  s.bus->Stop();
}

TEST_P(BusContract, APeerIsAddressedUntilStopAndNeverAfter) {
  subject s = GetParam()();
  ASSERT_TRUE(s.bus);
  const NodeID peer = s.addPeer();
  ASSERT_TRUE(eventually([&] { return s.bus->PeerCount() == 1; }));
  EXPECT_EQ(s.bus->Peers().at(0).ID, peer);
  EXPECT_TRUE(s.bus->PushClipText({}, "hello", false, peer));

  // A target that is not connected is not reached.
  const auto stray = s.bus->PushClipText({}, "hello", false, NodeID{{9, 9}});
  ASSERT_FALSE(stray);
  EXPECT_TRUE(stray.error().is(ErrNoPeers()));

  s.bus->Stop();
  s.bus->Stop();  // a second call does nothing
  EXPECT_TRUE(s.bus->Peers().empty());
  const auto after = s.bus->PushClipText({}, "hello", false, NodeID{});
  ASSERT_FALSE(after);
  EXPECT_TRUE(after.error().is(ErrNoPeers()));
}

INSTANTIATE_TEST_SUITE_P(RealAndFake, BusContract, ::testing::Values(makeReal, makeFake),
                         [](const auto& info) { return info.index == 0 ? "Real" : "Fake"; });

// The fake holds a send until it is released, cancelled or the bus stops, so the core's
// tests can replace, cancel or time out a transfer in flight.
TEST(FakeBus, HeldSendsEndByReleaseCancelOrStop) {
  tesstest::fakeBus fake;
  fake.setPeers({tesstest::fakeBus::peer(NodeID{{1}})});
  fake.holdSends(true);

  std::stop_source cancel;
  Status cancelled, released;
  std::jthread a([&] { cancelled = fake.PushClipText(cancel.get_token(), "a", false, NodeID{}); });
  std::jthread b([&] { released = fake.SendFiles({}, {}, nullptr, NodeID{}); });
  ASSERT_TRUE(eventually([&] { return fake.heldSends() == 2; }));
  cancel.request_stop();
  a.join();
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(cancelled.error().is(ErrCanceled()));
  fake.setResult(fail(Error("tesspipe: peer rejected stream: x")));
  fake.holdSends(false);
  b.join();
  ASSERT_FALSE(released);
  EXPECT_EQ(released.error().message(), "tesspipe: peer rejected stream: x");

  fake.holdSends(true);
  Status stopped;
  std::jthread c([&] { stopped = fake.PushClipText({}, "c", false, NodeID{}); });
  ASSERT_TRUE(eventually([&] { return fake.heldSends() == 1; }));
  fake.Stop();
  c.join();
  ASSERT_FALSE(stopped);
  EXPECT_TRUE(stopped.error().is(ErrNoPeers()));
  EXPECT_EQ(fake.stops(), 1);
  EXPECT_EQ(fake.log().size(), 3u);
}

}  // namespace
}  // namespace tesspipe
