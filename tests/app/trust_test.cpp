// Trusted devices and adding a device by address: what an untrusted peer may do, the
// question asked once, targets that leave untrusted peers out, and dialing an address
// on loopback with a real bus (discovery off).
#include "app_fixture.hpp"
#include "tesspipe/bus.hpp"
#include "tesspipe/identity.hpp"

namespace apptest {
namespace {

class Trust : public AppTest {
 protected:
  void SetUp() override {
    storedPrefs = R"({"alias":"Desk","trustedDevices":[{"id":")" + nodeID(1).Hex() +
                  R"(","alias":"Mac","since":1}]})";
    start();
  }
};

TEST(SafetyCode, FirstSixteenDigitsInFours) {
  EXPECT_EQ(tessivo::safetyCode("1a2b3c4d5e6f7a8b9c0d1e2f3a4b5c6d"), "1a2b 3c4d 5e6f 7a8b");
}

TEST_F(Trust, AnUntrustedPeerIsListedAskedAboutOnceAndWritesNothingHere) {
  connect({peer(1, "Mac"), peer(2, "Stranger")});
  EXPECT_EQ(app->peers.peek().size(), 2u);
  const tessivo::trustAsk ask{nodeID(2).Hex(), "Stranger", tessivo::safetyCode(nodeID(2).Hex()),
                              "10.0.0.2"};
  EXPECT_EQ(app->trustPrompts.peek(), std::vector<tessivo::trustAsk>{ask});
  EXPECT_TRUE(fp.feedback.notifications.empty());  // in front: the banner is enough
  connect({peer(2, "Stranger"), peer(1, "Mac")});
  app->trust.dismissTrustPrompt(ask.hex);
  connect({peer(1, "Mac"), peer(2, "Stranger")});
  EXPECT_TRUE(app->trustPrompts.peek().empty());  // asked once per run

  app->onRemoteClipText(peer(2, "Stranger"), "from a stranger");
  app->onRemoteClipImage(peer(2, "Stranger"), image(1));
  EXPECT_EQ(fp.clipboard.writes, 0);
  EXPECT_FALSE(app->feed.peek().has_value());
}

TEST_F(Trust, NothingGoesToAnUntrustedPeer) {
  connect({peer(1, "Mac"), peer(2, "Stranger")});
  app->selectedHex.set(nodeID(2).Hex());  // cannot be the target
  auto t = app->selectedTarget();
  EXPECT_EQ(t.label, "Mac");
  EXPECT_EQ(t.peers, std::vector<tesspipe::NodeID>{nodeID(1)});

  connect({peer(1, "Mac"), peer(2, "Stranger"), peer(3, "Phone")});
  app->trust.trustDevice(nodeID(3).Hex());
  EXPECT_EQ(toastTitles().back(), "Phone is now trusted");
  app->draftText.set("to the trusted");
  app->submitDraftText();
  settle();
  std::vector<tesspipe::NodeID> targets;
  for (const auto& s : bus->log()) targets.push_back(s.target);
  EXPECT_EQ(targets, (std::vector<tesspipe::NodeID>{nodeID(1), nodeID(3)}));
  EXPECT_EQ(feed().front().PeerAlias, "All (2)");
}

TEST_F(Trust, TrustingAndForgettingTakeEffectAtOnce) {
  connect({peer(2, "Stranger")});
  EXPECT_FALSE(app->trust.isTrusted(nodeID(2).Hex()));
  app->trust.trustDevice(nodeID(2).Hex());
  EXPECT_TRUE(app->trust.isTrusted(nodeID(2).Hex()));
  EXPECT_TRUE(app->trustPrompts.peek().empty());
  const auto& list = app->prefs.peek().TrustedDevices;
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1].ID, nodeID(2).Hex());
  EXPECT_EQ(list[1].Alias, "Stranger");
  EXPECT_NE(storage.values.at("prefs_v2").find(nodeID(2).Hex()), std::string::npos);

  app->selectedHex.set(nodeID(2).Hex());
  app->trust.forgetDevice(nodeID(2).Hex());
  EXPECT_FALSE(app->trust.isTrusted(nodeID(2).Hex()));
  EXPECT_EQ(app->selectedHex.peek(), "");
  EXPECT_TRUE(app->trustPrompts.peek().empty());  // the user just decided
}

TEST_F(Trust, AskingAgainPutsTheQuestionFirstOnlyForAConnectedStranger) {
  connect({peer(1, "Mac"), peer(2, "Stranger"), peer(3, "Phone")});
  ASSERT_EQ(app->trustPrompts.peek().size(), 2u);  // Stranger, then Phone
  app->trust.dismissTrustPrompt(nodeID(2).Hex());
  app->trust.promptTrust(nodeID(3).Hex());
  app->trust.promptTrust(nodeID(2).Hex());  // again after "Not now"
  std::vector<std::string> order;
  for (const auto& a : app->trustPrompts.peek()) order.push_back(a.alias);
  EXPECT_EQ(order, (std::vector<std::string>{"Stranger", "Phone"}));
  app->trust.promptTrust(nodeID(1).Hex());  // trusted already
  app->trust.promptTrust(nodeID(9).Hex());  // not connected
  EXPECT_EQ(app->trustPrompts.peek().size(), 2u);
  EXPECT_TRUE(fp.feedback.notifications.empty());
}

// A device that holds no session here (the bus lists it as a stranger) is asked about
// while it is listed, and is never a target, trusted or not, until it connects.
TEST_F(Trust, AStrangerWithoutASessionIsAskedAboutWhileListed) {
  connect({peer(1, "Mac")});
  app->onStrangersUpdated({peer(3, "New laptop")});
  ASSERT_EQ(app->trustPrompts.peek().size(), 1u);
  EXPECT_EQ(app->trustPrompts.peek()[0].hex, nodeID(3).Hex());
  app->onStrangersUpdated({});
  EXPECT_TRUE(app->trustPrompts.peek().empty()) << "gone with its listing";

  fp.loop.advance(60s);
  app->onStrangersUpdated({peer(3, "New laptop")});
  ASSERT_EQ(app->trustPrompts.peek().size(), 1u);
  app->trust.trustDevice(nodeID(3).Hex());
  EXPECT_TRUE(app->trustPrompts.peek().empty());
  EXPECT_EQ(app->selectedTarget().peers, std::vector<tesspipe::NodeID>{nodeID(1)});
  connect({peer(1, "Mac"), peer(3, "New laptop")});
  EXPECT_EQ(app->selectedTarget().peers.size(), 2u) << "a target once connected";
}

// Trust changes count at once on the UI thread, also before the effects ran: inside a
// batch, and for a view that reads the target; open questions follow them.
TEST_F(Trust, ATrustChangeCountsAtOnceForSendsAndViews) {
  connect({peer(1, "Mac"), peer(2, "Stranger"), peer(3, "Phone")});
  std::vector<std::string> labels;
  reactive::Effect view([&] { labels.push_back(app->selectedTarget().label); });
  reactive::batch([&] {
    app->trust.trustDevice(nodeID(2).Hex());
    app->draftText.set("to both");
    app->submitDraftText();
  });
  settle();
  std::vector<tesspipe::NodeID> targets;
  for (const auto& s : bus->log()) targets.push_back(s.target);
  EXPECT_EQ(targets, (std::vector<tesspipe::NodeID>{nodeID(1), nodeID(2)}));
  app->trust.trustDevice(nodeID(3).Hex());
  app->trust.forgetDevice(nodeID(2).Hex());
  EXPECT_EQ(labels, (std::vector<std::string>{"Mac", "All (2)", "All (3)", "All (2)"}));

  // Trusting every new device answers the questions still open.
  connect({peer(1, "Mac"), peer(3, "Phone"), peer(4, "Tablet")});
  ASSERT_EQ(app->trustPrompts.peek().size(), 1u);
  app->prefs.update([](tessivo::prefs& p) { p.TrustNewDevices = true; });
  EXPECT_TRUE(app->trustPrompts.peek().empty());
}

TEST_F(Trust, InTheBackgroundTheQuestionIsASystemNotificationWithActions) {
  fp.events.life.set(tessivo::platform::LifecycleState::background);
  connect({peer(2, "Stranger")});
  ASSERT_EQ(fp.feedback.notifications.size(), 1u);
  const auto& n = fp.feedback.notifications[0];
  // The name, the question and the code each on a line of their own.
  EXPECT_EQ(n.n.body, "Stranger\nWants to share with this device. Trust it?\nSafety code: " +
                          tessivo::safetyCode(nodeID(2).Hex()));
  ASSERT_EQ(n.n.actions.size(), 2u);
  EXPECT_EQ(n.n.actions[0].label, "Trust");
  EXPECT_EQ(n.n.actions[1].label, "Not now");
  n.onAction(n.n.actions[0].id);
  EXPECT_TRUE(app->trust.isTrusted(nodeID(2).Hex()));
}

// Names that read like a trusted device's, its code or markup, with line breaks: the
// notification keeps the name to its first line and its code line is the sender's own,
// and it says so when a trusted device has that name.
TEST_F(Trust, ANotificationKeepsTheNameApartFromTheCodeAndNamesANamesake) {
  const std::string macCode = tessivo::safetyCode(nodeID(1).Hex());
  struct Case {
    const char* name;
    std::string alias;
    std::string firstLine;
    bool namesake;
  };
  const Case cases[] = {
      {"plain", "Phone", "Phone", false},
      {"namesake", "  mac\n", "mac", true},
      {"spoof", "Mac\nSafety code: " + macCode + "\n<b>Trust</b> &amp; go",
       "Mac Safety code: " + macCode + " <b>Trust</b> &amp; go", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    app.reset();
    fp.loop.drain();
    fp.feedback.notifications.clear();
    start();
    fp.events.life.set(tessivo::platform::LifecycleState::background);
    connect({peer(1, "Mac"), peer(2, c.alias)});
    ASSERT_EQ(fp.feedback.notifications.size(), 1u);
    std::string want = c.firstLine + "\nWants to share with this device. Trust it?\nSafety code: " +
                       tessivo::safetyCode(nodeID(2).Hex());
    if (c.namesake) want += "\nA trusted device already has this name: compare the safety codes";
    EXPECT_EQ(fp.feedback.notifications[0].n.body, want);
    fp.events.life.set(tessivo::platform::LifecycleState::active);
  }
}

// One host minting identities, many hosts at once, peers that leave: what reaches the
// user stays bounded, and a question never outlives its peer.
TEST_F(Trust, QuestionsAreOnePerAddressCappedAndGoWithTheirPeer) {
  fp.events.life.set(tessivo::platform::LifecycleState::background);
  // 100 fresh identities from one address within 16 s.
  std::vector<tesspipe::PeerInfo> flood{peer(1, "Mac")};
  for (int i = 0; i < 100; ++i) {
    auto p = peer(static_cast<std::uint8_t>(100 + i), "Mac");
    p.ID.Bytes[1] = static_cast<std::uint8_t>(i);
    p.IP = "10.0.0.66";
    flood.push_back(p);
    connect(flood);
    fp.loop.advance(160ms);
  }
  ASSERT_EQ(app->trustPrompts.peek().size(), 1u);
  EXPECT_EQ(app->trustPrompts.peek()[0].hex, flood[1].ID.Hex());
  EXPECT_EQ(app->trustWaiting.peek(), 99);
  ASSERT_EQ(fp.feedback.notifications.size(), 1u);  // the first one's question
  fp.loop.advance(60s);
  ASSERT_EQ(fp.feedback.notifications.size(), 2u);  // the others, told once
  EXPECT_EQ(fp.feedback.notifications[1].n.body, "99 more devices ask to connect");
  EXPECT_TRUE(fp.feedback.notifications[1].n.actions.empty());
  fp.loop.advance(120s);
  connect(flood);
  EXPECT_EQ(fp.feedback.notifications.size(), 2u);  // nothing new to tell

  // Its question goes when the identity leaves, its notification is withdrawn and would
  // answer nothing.
  flood.erase(flood.begin() + 1);
  connect(flood);
  EXPECT_EQ(app->trustPrompts.peek().size(), 1u);  // the host's next identity, a minute on
  EXPECT_NE(app->trustPrompts.peek()[0].hex, fp.feedback.notifications[0].n.id.substr(6));
  EXPECT_EQ(fp.feedback.withdrawn, std::vector<std::string>{fp.feedback.notifications[0].n.id});
  fp.feedback.notifications[0].onAction("trust");
  EXPECT_EQ(app->prefs.peek().TrustedDevices.size(), 1u);
  connect({peer(1, "Mac")});
  EXPECT_TRUE(app->trustPrompts.peek().empty());
  EXPECT_EQ(app->trustWaiting.peek(), 0);

  // Twelve hosts at once: the first eight are asked, the others wait with their badge.
  std::vector<tesspipe::PeerInfo> crowd;
  for (std::uint8_t n = 20; n < 32; ++n) crowd.push_back(peer(n, "Box"));
  connect(crowd);
  EXPECT_EQ(app->trustPrompts.peek().size(), 8u);
  EXPECT_EQ(app->trustWaiting.peek(), 11);
  app->trust.dismissTrustPrompt(crowd[0].ID.Hex());
  EXPECT_EQ(app->trustPrompts.peek().size(), 8u);  // the ninth host's turn
  EXPECT_EQ(app->trustPrompts.peek().back().hex, crowd[8].ID.Hex());
}

// Only trusted peers' endpoints are learnt; learnt ones never push out an address the
// user added; the record is written only when a list changes; both are dialled at start.
TEST_F(Trust, OnlyTrustedEndpointsAreLearntAndTheUsersAddressesStay) {
  app.reset();
  fp.loop.drain();
  storedPrefs = R"({"alias":"Desk","addedEndpoints":["nas.lan:53319"],"trustedDevices":[{"id":")" +
                nodeID(1).Hex() + R"(","alias":"Mac","since":1}]})";
  start();
  connect({peer(1, "Mac"), peer(2, "Stranger")});
  EXPECT_EQ(app->prefs.peek().KnownEndpoints, std::vector<std::string>{"10.0.0.1:53319"});
  const int writes = storage.writes;
  connect({peer(2, "Stranger"), peer(1, "Mac")});
  EXPECT_EQ(storage.writes, writes);

  // A dozen hellos of trusted peers on other ports fill the learnt list alone.
  app->prefs.update([](tessivo::prefs& p) { p.TrustNewDevices = true; });
  std::vector<tesspipe::PeerInfo> many;
  for (int i = 0; i < 14; ++i) {
    auto p = peer(static_cast<std::uint8_t>(40 + i), "Box");
    p.ListenPort = 7000 + i;
    many.push_back(p);
  }
  connect(many);
  const auto& pr = app->prefs.peek();
  EXPECT_EQ(pr.AddedEndpoints, std::vector<std::string>{"nas.lan:53319"});
  ASSERT_EQ(pr.KnownEndpoints.size(), 12u);
  EXPECT_EQ(pr.KnownEndpoints.front(), "10.0.0.53:7013");

  std::vector<std::string> dialled;
  options.startBus = [&](tesspipe::BusConfig c) -> tess::Result<std::shared_ptr<tesspipe::BusAPI>> {
    dialled = c.KnownEndpoints;
    return bus;
  };
  app.reset();
  fp.loop.drain();
  storedPrefs.clear();
  start();
  ASSERT_EQ(dialled.size(), 13u);
  EXPECT_EQ(dialled.front(), "nas.lan:53319");
}

TEST(ParseAddress, GoodAndBadInputs) {
  using want = std::optional<std::pair<std::string, int>>;
  struct Case {
    const char* text;
    want w;
  };
  const Case cases[] = {
      {"192.168.1.20", want{{"192.168.1.20", 53319}}},
      {" 192.168.1.20:8000 ", want{{"192.168.1.20", 8000}}},
      {"desk.local", want{{"desk.local", 53319}}},
      {"[fe80::1]", want{{"fe80::1", 53319}}},
      {"[::1]:9", want{{"::1", 9}}},
      {"", std::nullopt},
      {"fe80::1", std::nullopt},  // IPv6 needs brackets
      {"host:0", std::nullopt},
      {"host:65536", std::nullopt},
      {"host:", std::nullopt},
      {"host:80x", std::nullopt},
      {"[::1", std::nullopt},
      {"[::1]x", std::nullopt},
      {"[1.2.3.4]", std::nullopt},
      {"a b", std::nullopt},
      {"http://host", std::nullopt},
      {".host", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(tessivo::parseAddress(c.text), c.w);
  }
}

TEST_F(AppTest, ABadAddressIsRefusedWithItsWords) {
  start();
  app->connectToAddress("not an address");
  EXPECT_EQ(toastTitles(),
            std::vector<std::string>{"Enter an address like 192.168.1.20 or 192.168.1.20:53319"});
}

TEST_F(AppTest, AnUnreachableAddressSaysSoAfterTheConnectLimit) {
  start();
  app->connectToAddress("127.0.0.1:9");
  settle();
  EXPECT_EQ(bus->connects(), std::vector<std::string>{"127.0.0.1:9"});
  fp.loop.advance(8s);
  EXPECT_EQ(toastTitles(), std::vector<std::string>{"Could not reach 127.0.0.1:9"});
  EXPECT_TRUE(app->prefs.peek().KnownEndpoints.empty());
}

// Two real buses on loopback, discovery off: the app dials the other by address.
TEST_F(AppTest, ALoopbackBusAddedByAddressIsAPeerAndKnownAfterARestart) {
  options.startBus = {};
  options.tuneBus = [](tesspipe::BusConfig& c) {
    c.Addr = "127.0.0.1:0";
    c.DisableRadar = true;
  };
  auto otherID = tesspipe::LoadIdentity(dir / "other-identity");
  ASSERT_TRUE(otherID);
  auto other = tesspipe::StartBus({.Identity = &*otherID,
                                   .Alias = [] { return std::string("Other"); },
                                   .Addr = "127.0.0.1:0",
                                   .DisableRadar = true});
  ASSERT_TRUE(other);
  start();
  ASSERT_NE(app->currentBus(), nullptr);
  const std::string endpoint = "127.0.0.1:" + std::to_string((*other)->Port());
  app->connectToAddress(endpoint);
  ASSERT_TRUE(fp.loop.runUntil([&] { return !app->peers.peek().empty(); }));
  EXPECT_EQ(app->peers.peek()[0].Alias, "Other");
  ASSERT_TRUE(fp.loop.runUntil([&] {
    const auto& added = app->prefs.peek().AddedEndpoints;
    return std::find(added.begin(), added.end(), endpoint) != added.end();
  }));

  app.reset();
  storedPrefs.clear();  // start from what the first run stored
  start();
  const auto& added = app->prefs.peek().AddedEndpoints;
  EXPECT_NE(std::find(added.begin(), added.end(), endpoint), added.end());
  app.reset();
  (*other)->Stop();
}

}  // namespace
}  // namespace apptest

namespace apptest {
namespace {

// Two applications, each on its own fake platform, with real buses on loopback
// (discovery off): clipboard text crosses only once the receiver trusts the sender.
struct node {
  tessivo::MemoryStorage storage;
  tessivo::platform::FakePlatform fp{storage};
  std::shared_ptr<tessivo::tessApp> app;

  node(const std::filesystem::path& dir, const std::string& prefs) {
    fp.system.data = dir.string();
    fp.system.temp = dir.string();
    fp.system.downloads = (dir / "Downloads").string();
    storage.values["prefs_v2"] = prefs;
    tessivo::tessAppOptions o;
    o.lanAddresses = [] { return std::vector<std::string>{}; };
    o.tuneBus = [](tesspipe::BusConfig& c) {
      c.Addr = "127.0.0.1:0";
      c.DisableRadar = true;
    };
    app = tessivo::tessApp::newTessApp(fp.refs, o);
  }
};

// Runs both apps' loops until done holds (or about 2 s of rounds pass); their clocks
// move with the rounds, so that timers of the app (a run of received files) fire.
bool runBoth(node& a, node& b, const std::function<bool()>& done, int rounds = 2000) {
  for (int i = 0; i < rounds && !done(); ++i) {
    for (node* n : {&a, &b}) {
      n->fp.loop.runUntil([] { return false; }, std::chrono::milliseconds(1));
      n->fp.loop.advance(std::chrono::milliseconds(1));
    }
  }
  return done();
}

// Starts both buses and connects a to b; false when they never see each other.
bool connectPair(node& a, node& b) {
  if (!runBoth(a, b, [&] { return a.app->currentBus() && b.app->currentBus(); })) return false;
  a.app->currentBus()->ConnectEndpoint("127.0.0.1", b.app->currentBus()->Port());
  return runBoth(a, b,
                 [&] { return !a.app->peers.peek().empty() && !b.app->peers.peek().empty(); });
}

TEST(TrustOnLoopback, TextFromAnUntrustedPeerNeverLandsAndDoesOnceTrusted) {
  tesstest::TempDir dir;
  node a(dir / "a", R"({"alias":"A"})");
  node b(dir / "b", R"({"alias":"B"})");
  auto both = [&](const std::function<bool()>& done, int rounds = 2000) {
    return runBoth(a, b, done, rounds);
  };
  ASSERT_TRUE(connectPair(a, b));
  const std::string aHex = b.app->peers.peek()[0].ID.Hex();
  const std::string bHex = a.app->peers.peek()[0].ID.Hex();

  // Neither trusts the other: both are asked once, and nothing is sent or written.
  EXPECT_EQ(b.app->trustPrompts.peek().size(), 1u);
  EXPECT_EQ(b.app->trustPrompts.peek()[0].hex, aHex);
  a.app->draftText.set("before trust");
  a.app->submitDraftText();
  EXPECT_EQ(a.fp.feedback.toasts.back().title, "Waiting for a nearby device");

  a.app->trust.trustDevice(bHex);  // A sends to B; B does not take it yet
  a.app->draftText.set("not yet");
  a.app->submitDraftText();
  ASSERT_TRUE(a.app->waitForTasks());
  // A hears that B dropped it: said, shown on B's chip, and not in A's feed.
  ASSERT_TRUE(both([&] { return a.app->refusedBy.peek().contains(bHex); }));
  EXPECT_EQ(a.app->refusedBy.peek().at(bHex), tessivo::peerRefusal::notTrusted);
  EXPECT_EQ(a.fp.feedback.toasts.back().title, "B has not trusted this device yet");
  both([] { return false; }, 100);  // let anything in flight arrive (loopback: far less)
  EXPECT_FALSE(a.app->feed.peek().has_value()) << "recorded as sent though B dropped it";
  EXPECT_NE(b.fp.clipboard.text, "not yet");
  EXPECT_FALSE(b.app->feed.peek().has_value());

  b.app->trust.trustDevice(aHex);
  a.fp.loop.advance(2s);  // past the resend window
  a.app->draftText.set("after trust");
  a.app->submitDraftText();
  ASSERT_TRUE(both([&] { return b.fp.clipboard.text == "after trust"; }));
  ASSERT_TRUE(b.app->feed.peek().has_value());
  EXPECT_EQ(b.app->feed.peek()->front().Text, "after trust");
  ASSERT_TRUE(both([&] { return !a.app->refusedBy.peek().contains(bHex); }));
  EXPECT_EQ(a.app->feed.peek()->front().PeerAlias, "B");

  // B pauses incoming content: A hears that too.
  b.app->prefs.update([](tessivo::prefs& p) { p.AutoAccept = false; });
  a.fp.loop.advance(2s);
  a.app->draftText.set("paused");
  a.app->submitDraftText();
  ASSERT_TRUE(both([&] { return a.app->refusedBy.peek().contains(bHex); }));
  EXPECT_EQ(a.app->refusedBy.peek().at(bHex), tessivo::peerRefusal::paused);
  EXPECT_EQ(a.fp.feedback.toasts.back().title, "B has paused incoming transfers");
  EXPECT_EQ(a.app->feed.peek()->size(), 1u);
}

// A's files reach B's folder only while B trusts A; refused, not even a temporary file
// is left there. Trusting new devices gives every peer the old, open behaviour.
TEST(TrustOnLoopback, FilesFromAnUntrustedPeerAreRefusedBeforeAnyByteIsStored) {
  tesstest::TempDir dir;
  node a(dir / "a", R"({"alias":"A"})");
  node b(dir / "b", R"({"alias":"B"})");
  ASSERT_TRUE(connectPair(a, b));
  const std::string aHex = b.app->peers.peek()[0].ID.Hex();
  const std::string bHex = a.app->peers.peek()[0].ID.Hex();
  const auto inbox = dir / "b" / "Downloads";
  auto stored = [&] {
    std::vector<std::string> names;
    std::error_code ec;
    for (std::filesystem::recursive_directory_iterator it(inbox, ec), end; !ec && it != end;
         it.increment(ec))
      names.push_back(it->path().lexically_relative(inbox).generic_string());
    std::sort(names.begin(), names.end());
    return names;
  };
  // Sends one file from A and returns the toast that ends the send.
  auto send = [&](const std::string& name) {
    writeFile(dir / "out" / name, "content of " + name);
    const auto before = a.fp.feedback.toasts.size();
    a.app->sendLocalPaths({(dir / "out" / name).string()}, false, false);
    if (!runBoth(
            a, b, [&] { return a.fp.feedback.toasts.size() > before; }, 5000))
      return std::string();
    return a.fp.feedback.toasts.back().title;
  };

  a.app->trust.trustDevice(bHex);  // A sends to B; B does not take it
  EXPECT_EQ(send("one.txt"), "B has not trusted this device yet");
  EXPECT_TRUE(stored().empty()) << "nothing, not even a .part. file";
  EXPECT_FALSE(b.app->feed.peek().has_value());

  b.app->trust.trustDevice(aHex);
  EXPECT_EQ(send("two.txt"), "Sent to B");
  ASSERT_TRUE(runBoth(a, b, [&] { return b.app->feed.peek().has_value(); }));
  EXPECT_EQ(stored(), std::vector<std::string>{"two.txt"});

  b.app->trust.forgetDevice(aHex);
  EXPECT_EQ(send("three.txt"), "B has not trusted this device yet");
  EXPECT_EQ(stored(), std::vector<std::string>{"two.txt"});

  for (node* n : {&a, &b}) {
    n->app->trust.forgetDevice(n == &a ? bHex : aHex);
    n->app->prefs.update([](tessivo::prefs& p) { p.TrustNewDevices = true; });
  }
  EXPECT_EQ(send("four.txt"), "Sent to B");
  EXPECT_EQ(stored(), (std::vector<std::string>{"four.txt", "two.txt"}));
}

}  // namespace
}  // namespace apptest
