// The screens against the application core on the fake platform and a fake bus, found
// by their element identifiers: the chips, banners and tray dot; the hero, the transfer
// caption and the composer; the feed's actions per kind and form factor; the settings
// sheet, trusted devices and adding a device; keyboard, paste chord, drops and rebuilds.
#include <gtest/gtest.h>

#include "view_world.hpp"
// After the fake platform (view_world.hpp), whose discovery fake has a method named emit.
#include <QAbstractButton>
#include <QDragEnterEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QProgressBar>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <algorithm>
#include <fstream>
#include <map>

#include "store/feed.hpp"
#include "ui/kit/kit.hpp"
#include "ui/kit/toast.hpp"

namespace viewtest {
namespace {

using tessivo::feedItem;
using tessivo::ui::Chip;
using tessivo::ui::Rgba;
using tessivo::ui::Role;

class Views : public ::testing::Test {
 protected:
  viewWorld w;
  QWidget* win = nullptr;

  void open(bool compact = false) { win = w.show(compact); }
  QWidget* el(const QString& id) const { return find(win, id); }
  QAbstractButton* button(const QString& id) const {
    return qobject_cast<QAbstractButton*>(el(id));
  }
  QString textOf(const QString& id) const {
    auto* t = qobject_cast<tessivo::ui::Text*>(el(id));
    return t ? t->text() : QString("<no %1>").arg(id);
  }
  Chip* chip(const QString& id) const { return qobject_cast<Chip*>(el(id)); }
  static QString hex(std::uint8_t n) { return QString::fromStdString(nodeID(n).Hex()); }
  // The peer chips shown, and which of them are selected.
  QStringList chips() const { return idsStartingWith(win, "peer-"); }
  QStringList selectedChips() const {
    QStringList out;
    for (const QString& id : chips()) {
      if (chip(id)->isSelected()) out << id;
    }
    return out;
  }
  void click(const QString& id) {
    QAbstractButton* b = button(id);
    ASSERT_NE(b, nullptr) << id.toStdString();
    b->click();
    w.settle();
  }
};

// ---- Top bar, chips, banners, tray dot

TEST_F(Views, NoPeersShowsOnlyTheSearchingCapsuleAndAnOrangeTrayDot) {
  w.storedPrefs = prefsTrusting({{1, "Studio"}});
  w.start();
  reactive::Scope trayScope;
  std::unique_ptr<tessivo::ui::TrayIconView> tray(w.views->renderTrayIcon(trayScope));
  open();
  ASSERT_NE(el("mesh-searching"), nullptr);
  EXPECT_TRUE(chips().isEmpty());
  EXPECT_NE(el("btn-settings"), nullptr);
  EXPECT_EQ(tray->dotColor(), QColor(0xFF9F0A));

  w.connect({peer(1, "Studio")});
  EXPECT_EQ(el("mesh-searching"), nullptr);
  EXPECT_EQ(tray->dotColor(), QColor(0x28CD41));
  trayScope.dispose();
}

// A device not trusted yet takes nothing: the tray dot stays orange and the hero asks
// for trust, until the user trusts it from its banner.
TEST_F(Views, OnlyTrustedPeersMakeTheTrayDotGreenAndTheHeroReady) {
  w.start();
  reactive::Scope trayScope;
  std::unique_ptr<tessivo::ui::TrayIconView> tray(w.views->renderTrayIcon(trayScope));
  open();
  w.app->prefs.update([](tessivo::prefs& p) { p.AutoClipboard = false; });
  w.connect({peer(1, "Studio")});
  EXPECT_EQ(tray->dotColor(), QColor(0xFF9F0A));
  EXPECT_EQ(textOf("hero-subtitle"), "Trust the new device to start sending");
  EXPECT_FALSE(button("btn-send-files")->isEnabled());

  click("btn-trust-" + hex(1));
  EXPECT_EQ(tray->dotColor(), QColor(0x28CD41));
  EXPECT_EQ(textOf("hero-subtitle"), "Sending to Studio");

  w.connect({});
  EXPECT_EQ(tray->dotColor(), QColor(0xFF9F0A));
  EXPECT_EQ(textOf("hero-subtitle"), "Connects automatically on the same Wi-Fi or Hotspot");
  trayScope.dispose();
}

TEST_F(Views, ChipsCountAndSelectTrustedPeers) {
  w.storedPrefs = prefsTrusting({{1, "Studio"}, {2, "Phone"}, {3, "Laptop"}});
  w.start();
  open();

  // One peer: its chip is selected whatever selectedHex says, and there is no "All".
  w.connect({peer(1, "Studio")});
  w.app->selectedHex.set("ffffffffffffffffffffffffffffffff");
  EXPECT_EQ(chips(), QStringList{"peer-" + hex(1)});
  EXPECT_EQ(selectedChips(), QStringList{"peer-" + hex(1)});

  // Three peers, no selection: "All (3)" is the only selected chip.
  w.connect({peer(1, "Studio"), peer(2, "Phone"), peer(3, "Laptop")});
  w.app->selectedHex.set("");
  EXPECT_EQ(chips(),
            (QStringList{"peer-all", "peer-" + hex(1), "peer-" + hex(2), "peer-" + hex(3)}));
  EXPECT_EQ(chip("peer-all")->label()->text(), "All (3)");
  EXPECT_EQ(selectedChips(), QStringList{"peer-all"});
  EXPECT_TRUE(chip("peer-all")->isChecked());  // what a screen reader hears

  // Pressing a chip chooses it; a selection naming no current peer selects nothing.
  click("peer-" + hex(2));
  EXPECT_EQ(w.app->selectedHex.peek(), hex(2).toStdString());
  EXPECT_EQ(selectedChips(), QStringList{"peer-" + hex(2)});
  w.app->selectedHex.set("ffffffffffffffffffffffffffffffff");
  EXPECT_TRUE(selectedChips().isEmpty());
}

// A trusted peer that dropped what was sent says so on its chip until it takes something.
TEST_F(Views, APeerThatRefusedWearsWhyOnItsChip) {
  w.storedPrefs = prefsTrusting({{1, "Studio"}, {2, "Phone"}});
  w.start();
  open();
  w.connect({peer(1, "Studio"), peer(2, "Phone")});
  const QString studio = "peer-" + hex(1), phone = "peer-" + hex(2);
  EXPECT_EQ(find(chip(studio), "badge-refused"), nullptr);
  w.app->refusedBy.set({{nodeID(1).Hex(), tessivo::peerRefusal::notTrusted},
                        {nodeID(2).Hex(), tessivo::peerRefusal::paused}});
  w.settle();
  ASSERT_NE(find(chip(studio), "badge-refused"), nullptr);
  EXPECT_EQ(chip(studio)->accessibleDescription(), "Studio has not trusted this device yet");
  EXPECT_EQ(find(chip(studio), "badge-refused")->findChild<tessivo::ui::Text*>()->text(),
            "has not trusted this device yet");
  EXPECT_EQ(chip(phone)->accessibleDescription(), "Phone has paused incoming transfers");
  w.app->refusedBy.set({});
  w.settle();
  EXPECT_EQ(find(chip(studio), "badge-refused"), nullptr);
}

TEST_F(Views, ANewDeviceWearsItsBadgeUntilTrustedFromItsBanner) {
  w.storedPrefs = prefsTrusting({{1, "Studio"}, {2, "Phone"}, {3, "Laptop"}});
  w.start();
  open();
  w.connect({peer(1, "Studio"), peer(2, "Phone"), peer(3, "Laptop"), peer(4, "Pixel")});
  const QString stranger = "peer-" + hex(4);
  EXPECT_EQ(chip("peer-all")->label()->text(), "All (3)");  // not counted
  ASSERT_NE(chip(stranger), nullptr);
  EXPECT_NE(find(chip(stranger), "badge-new"), nullptr);
  EXPECT_EQ(chip(stranger)->accessibleDescription(), "New");
  for (const QString& id : {"peer-" + hex(1), "peer-" + hex(2), "peer-" + hex(3)}) {
    EXPECT_EQ(find(chip(id), "badge-new"), nullptr);
  }

  // Its banner under the mesh bar asks with the alias and the safety code.
  const QString banner = "banner-trust-" + hex(4);
  ASSERT_NE(el(banner), nullptr);
  const QString code = QString::fromStdString(tessivo::safetyCode(nodeID(4).Hex()));
  EXPECT_EQ(textOf("trust-alias"), "Pixel");
  EXPECT_EQ(textOf("trust-code"), "Safety code: " + code);
  EXPECT_EQ(el("trust-same-name"), nullptr);
  EXPECT_EQ(el("trust-more"), nullptr);
  EXPECT_TRUE(el(banner)->accessibleName().startsWith("Pixel\n"));

  // "Not now" hides it; pressing the chip asks again, and never selects it.
  click("btn-not-now-" + hex(4));
  EXPECT_EQ(el(banner), nullptr);
  click(stranger);
  EXPECT_NE(el(banner), nullptr);
  EXPECT_EQ(w.app->selectedHex.peek(), "");
  EXPECT_FALSE(chip(stranger)->isSelected());

  click("btn-trust-" + hex(4));
  EXPECT_EQ(el(banner), nullptr);
  EXPECT_EQ(chip("peer-all")->label()->text(), "All (4)");
  EXPECT_EQ(find(chip(stranger), "badge-new"), nullptr);
}

// Two strangers' questions, the user double-clicks "Trust" 150 ms apart: the first click
// trusts the device the banner showed, the second lands on the next banner, whose
// buttons take no click yet. A question whose peer left goes with it.
TEST_F(Views, ADoubleClickOnTheTrustBannerTrustsOnlyTheDeviceItShowed) {
  w.trustBannerArm = 400ms;
  w.storedPrefs = prefsTrusting({{1, "Work laptop"}});
  w.start();
  open();
  w.connect(
      {peer(1, "Work laptop"), peer(4, "Work laptop"), peer(5, "Work laptop"), peer(6, "Phone")});
  ASSERT_NE(el("banner-trust-" + hex(4)), nullptr);
  EXPECT_NE(el("trust-same-name"), nullptr);  // the trusted laptop has that name
  EXPECT_EQ(textOf("trust-more"), "2 more devices ask to connect");
  QTest::qWait(450);

  QWidget* first = el("btn-trust-" + hex(4));
  ASSERT_NE(first, nullptr);
  const QPoint spot = first->mapTo(win, first->rect().center());
  QTest::mouseClick(first, Qt::LeftButton, {}, first->rect().center());
  w.settle();
  QTest::qWait(150);
  w.settle();
  QWidget* second = win->childAt(spot);
  ASSERT_NE(second, nullptr);
  while (second && second->objectName().isEmpty()) second = second->parentWidget();
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->objectName(), "btn-trust-" + hex(5));  // the next one, where the click goes
  QTest::mouseClick(second, Qt::LeftButton, {}, second->rect().center());
  w.settle();
  EXPECT_TRUE(w.app->trust.isTrusted(hex(4).toStdString()));
  EXPECT_FALSE(w.app->trust.isTrusted(hex(5).toStdString()));
  EXPECT_EQ(w.app->prefs.peek().TrustedDevices.size(), 2u);
  ASSERT_NE(el("banner-trust-" + hex(5)), nullptr);
  EXPECT_EQ(textOf("trust-more"), "1 more device asks to connect");

  // Once armed, it takes the click it is given.
  QTest::qWait(450);
  click("btn-not-now-" + hex(5));
  EXPECT_FALSE(w.app->trust.isTrusted(hex(5).toStdString()));
  ASSERT_NE(el("banner-trust-" + hex(6)), nullptr);
  EXPECT_EQ(el("trust-more"), nullptr);

  w.connect({peer(1, "Work laptop"), peer(4, "Work laptop"), peer(5, "Work laptop")});
  EXPECT_EQ(el("banner-trust-" + hex(6)), nullptr);
  EXPECT_TRUE(idsStartingWith(win, "banner-trust-").isEmpty());
}

// The alias of a peer that dresses up as the trusted laptop, as the peer link lets it
// through (its controls gone, cut to 64 characters): it shows on its own line, and the
// code line is the attacker's own code, never the laptop's.
TEST_F(Views, ASpoofingAliasShowsAsANameAndTheCodeLineIsTheSendersOwn) {
  w.storedPrefs = prefsTrusting({{1, "Work laptop"}});
  w.start();
  open();
  const std::string laptopCode = tessivo::safetyCode(nodeID(1).Hex());
  std::string spoof = "Work laptop " + laptopCode + " wants to share with this device. Trust it?";
  spoof.resize(64);  // all ASCII: 64 characters
  w.connect({peer(1, "Work laptop"), peer(7, spoof)});
  ASSERT_NE(el("banner-trust-" + hex(7)), nullptr);
  EXPECT_EQ(textOf("trust-alias"), QString::fromStdString(spoof));
  EXPECT_EQ(textOf("trust-code"),
            QString::fromStdString("Safety code: " + tessivo::safetyCode(nodeID(7).Hex())));
  EXPECT_FALSE(textOf("trust-code").contains(QString::fromStdString(laptopCode)));
  auto* alias = qobject_cast<tessivo::ui::Text*>(el("trust-alias"));
  EXPECT_EQ(alias->visibleLines().size(), 1);
}

TEST_F(Views, PermissionBannersShowOneAtATimeAndOpenTheirSettingsPage) {
  struct Case {
    const char* name;
    const char* os;
    bool localNet, notif, keepRunning;
    const char* banner;  // "" for none
    const char* page;
  } cases[] = {
      {"both denied on android", "android", true, true, true, "banner-local-net", "local-network"},
      {"notifications on android", "android", false, true, true, "banner-notif", "notifications"},
      {"notifications, not resident", "android", false, true, false, "", ""},
      {"notifications on the desktop", "windows", false, true, true, "", ""},
      {"local network on the desktop", "windows", true, false, true, "banner-local-net",
       "local-network"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    viewWorld v;
    v.fp.system.os = c.os;
    v.fp.system.desktop = std::string(c.os) != "android";
    v.start();
    v.app->prefs.update([&](tessivo::prefs& p) { p.KeepRunning = c.keepRunning; });
    v.app->localNetDenied.set(c.localNet);
    v.app->notifDenied.set(c.notif);
    QWidget* root = v.show();
    EXPECT_EQ(idsStartingWith(root, "banner-"), *c.banner ? QStringList{c.banner} : QStringList{});
    if (!*c.banner) continue;
    qobject_cast<QAbstractButton*>(find(find(root, c.banner), "btn-open-permission"))->click();
    EXPECT_EQ(v.permissionPages, std::vector<std::string>{c.page});
  }
}

TEST_F(Views, TurningAutoAcceptOffShowsThePausedBannerAtOnce) {
  w.start();
  open();
  EXPECT_EQ(el("banner-receive-paused"), nullptr);
  click("btn-settings");
  ASSERT_TRUE(w.app->settingsOpen.peek());
  ASSERT_TRUE(button("switch-auto-accept")->isChecked());
  click("switch-auto-accept");
  EXPECT_FALSE(w.app->prefs.peek().AutoAccept);
  EXPECT_NE(el("banner-receive-paused"), nullptr);
  EXPECT_FALSE(button("switch-auto-accept")->isChecked());
}

// ---- Hero, transfer, composer

TEST_F(Views, HeroButtonsFollowSyncAndPeers) {
  w.storedPrefs = prefsTrusting({{1, "Studio"}});
  w.start();
  open();
  // No peer: both buttons and the composer's send are disabled; the subtitle waits.
  w.app->prefs.update([](tessivo::prefs& p) { p.AutoClipboard = false; });
  EXPECT_FALSE(button("btn-send-files")->isEnabled());
  EXPECT_FALSE(button("btn-send-clipboard")->isEnabled());
  EXPECT_EQ(textOf("hero-subtitle"), "Connects automatically on the same Wi-Fi or Hotspot");

  w.connect({peer(1, "Studio")});
  EXPECT_TRUE(button("btn-send-clipboard")->isEnabled());
  EXPECT_EQ(textOf("hero-subtitle"), "Sending to Studio");
  // Automatic clipboard sync leaves only the file button.
  w.app->prefs.update([](tessivo::prefs& p) { p.AutoClipboard = true; });
  EXPECT_NE(el("btn-send-files"), nullptr);
  EXPECT_EQ(el("btn-send-clipboard"), nullptr);
}

TEST_F(Views, TransferCaptionsAndTheCancelButton) {
  w.start();
  open();
  struct Case {
    const char* name;
    tessivo::activeProgress p;
    const char* caption;
    bool cancel;
  } cases[] = {
      {"one file", {.Name = "a.txt", .Percent = 40, .Outgoing = true}, "Sending a.txt · 40%", true},
      {"second of five",
       {.Name = "a.txt", .Percent = 40, .Index = 2, .Total = 5, .Outgoing = true},
       "Sending (2/5) a.txt · 40%",
       true},
      {"incoming", {.Name = "a.txt", .Percent = 40}, "Receiving a.txt · 40%", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    w.app->transferring.set(std::make_shared<const tessivo::activeProgress>(c.p));
    ASSERT_NE(el("transfer-progress"), nullptr);
    EXPECT_EQ(textOf("progress-caption"), QString::fromUtf8(c.caption));
    auto* bar = qobject_cast<QProgressBar*>(el("progress-bar"));
    EXPECT_EQ(bar->value(), 40);
    EXPECT_EQ(bar->accessibleName(), QString::fromUtf8(c.caption));
    EXPECT_EQ(el("btn-cancel-transfer") != nullptr, c.cancel);
  }
  // The next report updates the same bar in place.
  w.app->transferring.set(std::make_shared<const tessivo::activeProgress>(
      tessivo::activeProgress{.Name = "a.txt", .Percent = 75, .Outgoing = true}));
  EXPECT_EQ(qobject_cast<QProgressBar*>(el("progress-bar"))->value(), 75);
  click("btn-cancel-transfer");
  EXPECT_EQ(w.app->transferring.peek(), nullptr);
  EXPECT_EQ(el("transfer-progress"), nullptr);
  EXPECT_NE(el("btn-send-files"), nullptr);
}

TEST_F(Views, TheComposerWritesTheDraftAndReturnSends) {
  w.storedPrefs = prefsTrusting({{1, "Studio"}});
  w.start();
  open();
  w.connect({peer(1, "Studio")});
  auto* field = qobject_cast<QLineEdit*>(el("quick-text-input"));
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->accessibleName(), "Type text and press Return to send…");
  EXPECT_FALSE(button("btn-send-text")->isEnabled());
  QTest::keyClicks(field, "   ");
  EXPECT_FALSE(button("btn-send-text")->isEnabled());  // blank
  field->clear();
  QTest::keyClicks(field, "hello there");
  EXPECT_EQ(w.app->draftText.peek(), "hello there");
  EXPECT_TRUE(button("btn-send-text")->isEnabled());
  QTest::keyClick(field, Qt::Key_Return);
  w.settle();
  ASSERT_EQ(w.bus->log().size(), 1u);
  EXPECT_EQ(w.bus->log()[0].text, "hello there");
  EXPECT_EQ(field->text(), "");  // the sent draft is cleared
}

// What was typed stays in the composer until a peer took it.
TEST_F(Views, TheDraftOutlivesAFailedSendAndGoesOnceSent) {
  w.storedPrefs = prefsTrusting({{1, "Studio"}});
  w.start();
  open();
  auto* field = qobject_cast<QLineEdit*>(el("quick-text-input"));
  ASSERT_NE(field, nullptr);
  field->setFocus(Qt::MouseFocusReason);
  QTest::keyClicks(field, "hello world");
  for (int i = 0; i < 2; ++i) {
    QTest::keyClick(field, Qt::Key_Return);
    w.settle();
  }
  EXPECT_EQ(field->text(), "hello world");  // no peer

  w.connect({peer(1, "Studio")});
  w.bus->setResult(tesspipe::fail(tesspipe::ErrDeadline()));
  QTest::keyClick(field, Qt::Key_Return);
  w.settle();
  EXPECT_EQ(field->text(), "hello world");  // the peer did not take it

  w.bus->setResult({});
  w.fp.loop.advance(2s);  // past the guard against sending the same text twice
  QTest::keyClick(field, Qt::Key_Return);
  w.settle();
  ASSERT_FALSE(w.bus->log().empty());
  EXPECT_EQ(w.bus->log().back().text, "hello world");
  EXPECT_EQ(field->text(), "");
}

// Saying the same again restarts the toast on screen instead of stacking a copy.
TEST_F(Views, ARepeatedToastRestartsTheOneShown) {
  QWidget parent;
  parent.resize(430, 540);
  w.start();
  tessivo::ui::ToastHost host(*w.host, &parent, {.duration = 1000ms});
  parent.show();
  host.show(tessivo::ui::ToastTone::Warning, "No device");
  const QList<QWidget*> first = host.toasts();
  QTest::qWait(600);
  host.show(tessivo::ui::ToastTone::Warning, "No device");
  host.show(tessivo::ui::ToastTone::Error, "No device");  // another tone is another toast
  EXPECT_EQ(host.toasts().size(), 2);
  QTest::qWait(600);  // past the first showing's end, not the repeat's
  ASSERT_FALSE(host.toasts().isEmpty());
  EXPECT_EQ(host.toasts().first(), first.first());
}

TEST_F(Views, TouchTilesFadeTheirAccentWithoutPeersAndRunTheirActions) {
  w.environment.touchPointer = true;
  w.storedPrefs = prefsTrusting({{1, "Studio"}});
  w.start();
  open();
  const QStringList tiles{"btn-send-photos", "btn-send-files", "btn-send-clipboard"};
  EXPECT_EQ(idsStartingWith(el("drop-hero"), "btn-"), tiles);
  for (const QString& id : tiles) EXPECT_FALSE(button(id)->isEnabled()) << id.toStdString();
  const auto waiting = [&] {
    for (auto* t : win->findChildren<tessivo::ui::Text*>()) {
      if (t->isVisibleTo(win) &&
          t->text() == "Connects automatically on the same Wi-Fi or Hotspot") {
        return true;
      }
    }
    return false;
  };
  EXPECT_TRUE(waiting());
  // The primary tile: the accent at 40 % of its alpha over the ground, white on top.
  const auto& pal = w.host->palette();
  const auto fillAt = [&](const QString& id) {
    QWidget* t = el(id);
    return t->grab().toImage().pixelColor(6, t->height() / 2);
  };
  const Rgba faded = (pal.accent & 0xFFFFFF00u) | Rgba(0xFF * 0.4f + 0.5f);
  EXPECT_EQ(fillAt("btn-send-photos"),
            tessivo::ui::toQColor(tessivo::ui::compositeOver(faded, pal.background)));
  EXPECT_EQ(fillAt("btn-send-files"), tessivo::ui::toQColor(pal.inset));

  w.connect({peer(1, "Studio")});
  EXPECT_TRUE(button("btn-send-photos")->isEnabled());
  EXPECT_EQ(fillAt("btn-send-photos"), tessivo::ui::toQColor(pal.accent));
  EXPECT_FALSE(waiting());
  click("btn-send-photos");
  EXPECT_GT(w.fp.files.pickerMax, 0);

  // A transfer shows in the hero's place.
  w.app->transferring.set(std::make_shared<const tessivo::activeProgress>(
      tessivo::activeProgress{.Name = "a.txt", .Percent = 40, .Outgoing = true}));
  EXPECT_NE(find(el("drop-hero"), "transfer-progress"), nullptr);
  EXPECT_EQ(el("btn-send-photos"), nullptr);
}

// ---- Feed

feedItem item(std::string id, std::string kind, std::string dir, std::string path,
              std::int64_t size = 0) {
  return {.ID = std::move(id),
          .Kind = std::move(kind),
          .Direction = std::move(dir),
          .PeerAlias = "Mia",
          .Title = "title",
          .Path = std::move(path),
          .Size = size};
}

TEST_F(Views, FeedRowActionsFollowKindPathAndFormFactor) {
  struct Case {
    const char* name;
    feedItem it;
    bool touch, desktop;
    QStringList actions;
  } cases[] = {
      {"text, desktop", item("t1", "text", "in", ""), false, true, {"act-copy-t1"}},
      {"text, touch", item("t1", "text", "in", ""), true, false, {"act-copy-t1"}},
      {"image, desktop",
       item("i1", "image", "in", "/r/a.png"),
       false,
       true,
       {"act-copy-img-i1", "act-reveal-i1"}},
      {"image, touch desktop",
       item("i1", "image", "in", "/r/a.png"),
       true,
       true,
       {"act-copy-img-i1", "act-save-photo-i1", "act-share-i1"}},
      {"image, no desktop layer",
       item("i1", "image", "in", "/r/a.png"),
       false,
       false,
       {"act-copy-img-i1"}},
      {"image named like one",
       item("i2", "file", "out", "/r/b.JPG"),
       false,
       true,
       {"act-copy-img-i2", "act-reveal-i2"}},
      {"file, desktop",
       item("f1", "file", "in", "/r/a.pdf"),
       false,
       true,
       {"act-copy-file-f1", "act-reveal-f1"}},
      {"file, phone",
       item("f1", "file", "in", "/r/a.pdf"),
       true,
       false,
       {"act-share-f1", "act-open-f1"}},
      {"image without a path", item("i3", "image", "in", ""), false, true, {}},
      {"file without a path", item("f2", "file", "in", ""), true, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    viewWorld v;
    v.environment.touchPointer = c.touch;
    v.fp.system.desktop = c.desktop;
    v.start();
    v.app->feed.set(std::vector<feedItem>{c.it});
    QWidget* root = v.show();
    QWidget* row = find(root, QString::fromStdString("feed-" + c.it.ID));
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(idsStartingWith(row, "act-"), c.actions);
    // A round button on the touch form factor, a text button with its label otherwise.
    if (c.it.Kind == "text") {
      EXPECT_EQ(qobject_cast<tessivo::ui::Button*>(find(row, "act-copy-t1")) != nullptr, !c.touch);
    }
  }
}

TEST_F(Views, FeedMetaLinesAndWhatTheActionsDo) {
  struct Case {
    const char* name;
    feedItem it;
    bool touch;
    const char* meta;
  } cases[] = {
      {"received text", item("t1", "text", "in", ""), false, "From Mia"},
      {"received text, touch", item("t1", "text", "in", ""), true, "Mia"},
      {"sent file with size", item("f1", "file", "out", "/r/a.pdf", 1536), false,
       "To Mia · 1.5 KB"},
      {"file of size 0", item("f1", "file", "in", "/r/a.pdf", 0), false, "From Mia"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    viewWorld v;
    v.environment.touchPointer = c.touch;
    v.start();
    v.app->feed.set(std::vector<feedItem>{c.it});
    QWidget* root = v.show();
    auto* meta = qobject_cast<tessivo::ui::Text*>(find(root, "row-meta"));
    ASSERT_NE(meta, nullptr);
    EXPECT_EQ(meta->text(), QString::fromUtf8(c.meta));
  }

  // Copy puts the text on the clipboard; reveal shows the file in the file manager.
  w.start();
  feedItem text = item("t1", "text", "in", "");
  text.Text = "copied words";
  w.app->feed.set(std::vector<feedItem>{text, item("f1", "file", "in", "/r/a.pdf")});
  open();
  click("act-copy-t1");
  EXPECT_EQ(w.fp.clipboard.text, "copied words");
  click("act-reveal-f1");
  EXPECT_EQ(w.fp.files.revealed, std::vector<std::string>{"/r/a.pdf"});
  EXPECT_EQ(idsStartingWith(win, "feed-"), (QStringList{"feed-list", "feed-t1", "feed-f1"}));
}

// Rows of entries already shown stay the same widgets when a new entry arrives.
TEST_F(Views, FeedRowsAreKeptWhenEntriesArrive) {
  w.start();
  open();
  w.app->feed.set(
      std::vector<feedItem>{item("a1", "text", "in", ""), item("b1", "file", "in", "/r/b")});
  w.settle();
  QWidget* first = el("feed-a1");
  ASSERT_NE(first, nullptr);
  w.app->shelf.prependFeed(item("c1", "text", "out", ""));
  w.settle();
  EXPECT_EQ(el("feed-a1"), first);
  QLayout* rows = first->parentWidget()->layout();  // in the order shown
  EXPECT_EQ(rows->indexOf(el("feed-c1")), 0);
  EXPECT_EQ(rows->indexOf(first), 1);
  EXPECT_EQ(rows->indexOf(el("feed-b1")), 2);
}

TEST_F(Views, AnEmptyFeedShowsItsInsetBox) {
  w.start();
  open(true);  // the panel is narrow enough to wrap the text
  ASSERT_NE(el("feed-empty"), nullptr);
  auto* text = el("feed-empty")->findChild<tessivo::ui::Text*>();
  ASSERT_TRUE(QTest::qWaitFor([&] { return text->visibleLines().size() == 2; }));
  EXPECT_GE(text->height(), text->heightForWidth(text->width()));  // both lines show
  EXPECT_EQ(el("feed-list"), nullptr);
  w.app->shelf.prependFeed(item("t1", "text", "in", ""));
  EXPECT_EQ(el("feed-empty"), nullptr);
  EXPECT_NE(el("feed-t1"), nullptr);
}

// ---- Settings

TEST_F(Views, NetworkRowsInBothLanguages) {
  struct Case {
    const char* name;
    const char* lang;
    std::vector<std::string> lan;
    std::vector<tesspipe::PeerInfo> peers;
    QString address, connected;
  } cases[] = {
      {"nothing", "en", {}, {}, "—", "0"},
      {"two addresses, two peers",
       "en",
       {"192.168.1.5", "10.8.0.2"},
       {peer(1, "Studio", 1200us), peer(2, "Phone", 4800us)},
       "192.168.1.5, 10.8.0.2",
       "Studio (1.2 ms) · Phone (4.8 ms)"},
      {"unmeasured peer",
       "en",
       {"192.168.1.5"},
       {peer(1, "Studio"), peer(2, "Phone", 500us)},
       "192.168.1.5",
       "Studio · Phone (<1 ms)"},
      {"chinese",
       "zh-Hans",
       {},
       {peer(1, "Studio", 1200us), peer(2, "Phone", 4800us)},
       "—",
       "Studio (1.2 ms) · Phone (4.8 ms)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    viewWorld v;
    v.language = c.lang;
    v.lan = c.lan;
    v.start();
    v.connect(c.peers);
    v.app->settingsOpen.set(true);
    QWidget* root = v.show();
    QStringList values;
    QWidget* sheet = find(root, "settings-sheet");
    for (auto* t : sheet->findChildren<tessivo::ui::Text*>("info-value")) {
      if (t->isVisibleTo(root)) values << t->text();
    }
    ASSERT_GE(values.size(), 3);
    EXPECT_EQ(values[0], c.address);
    EXPECT_EQ(values[1], c.connected);
    EXPECT_EQ(find(root, "info-safety-code")->findChild<tessivo::ui::Text*>("info-value")->text(),
              QString::fromStdString(v.app->ownSafetyCode.peek()));
  }
}

// The name peers see is edited in the sheet; cleared, the device's own name shows as the
// field's placeholder and applies.
TEST_F(Views, TheDeviceNameIsTheUsersToEdit) {
  w.start();
  w.app->settingsOpen.set(true);
  open();
  auto* name = qobject_cast<QLineEdit*>(el("input-device-name"));
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(name->text(), "Desk");
  EXPECT_EQ(name->placeholderText(), QString::fromStdString(w.app->defaultAlias()));
  name->setText("  Kitchen laptop ");
  emit name->editingFinished();
  w.settle();
  EXPECT_EQ(w.app->prefs.peek().Alias, "Kitchen laptop");
  EXPECT_EQ(name->text(), "Kitchen laptop");
  name->setText("   ");
  emit name->editingFinished();
  w.settle();
  EXPECT_FALSE(w.app->prefs.peek().AliasChosen);
  EXPECT_EQ(w.app->prefs.peek().Alias, w.app->defaultAlias());
  EXPECT_EQ(name->text(), "");
}

// The shortcut row says whether the desktop let the program have the key, and Change
// takes the next real combination (Escape gives up, a modifier alone is no shortcut).
TEST_F(Views, TheShortcutRowShowsItsStateAndTakesANewCombination) {
  w.start();
  w.app->settingsOpen.set(true);
  open();
  EXPECT_EQ(textOf("hotkey-combo"), "Alt+Space");
  EXPECT_EQ(el("hotkey-status"), nullptr) << "not tried yet";
  w.app->hotKey.set({.combo = "alt+space", .tried = true, .active = false});
  w.settle();
  EXPECT_EQ(textOf("hotkey-status"), "Another program holds this shortcut: choose another");

  auto press = [&](int key, Qt::KeyboardModifiers mods) {
    QKeyEvent e(QEvent::KeyPress, key, mods);
    QApplication::sendEvent(el("btn-change-hotkey"), &e);
    w.settle();
  };
  click("btn-change-hotkey");
  EXPECT_EQ(button("btn-change-hotkey")->text(), "Press the new shortcut…");
  press(Qt::Key_Escape, Qt::NoModifier);
  EXPECT_EQ(button("btn-change-hotkey")->text(), "Change");
  EXPECT_EQ(w.app->prefs.peek().HotKey, "");

  click("btn-change-hotkey");
  press(Qt::Key_Control, Qt::ControlModifier);  // a modifier alone: still waiting
  press(Qt::Key_T, Qt::NoModifier);             // a plain letter would be taken everywhere
  EXPECT_EQ(button("btn-change-hotkey")->text(), "Press the new shortcut…");
  press(Qt::Key_T, Qt::ControlModifier | Qt::AltModifier);
  EXPECT_EQ(w.app->prefs.peek().HotKey, "ctrl+alt+t");
  EXPECT_EQ(w.app->chosenHotKey(), "ctrl+alt+t");
  EXPECT_EQ(textOf("hotkey-combo"), "Ctrl+Alt+T");
  EXPECT_EQ(el("hotkey-status"), nullptr) << "the new key is not tried yet";
  w.app->hotKey.set({.combo = "ctrl+alt+t", .tried = true, .active = true});
  w.settle();
  EXPECT_EQ(textOf("hotkey-status"), "Active");
}

TEST_F(Views, SystemSectionAndClipSyncByPlatform) {
  struct Case {
    const char* name;
    const char* os;
    bool desktop;
    QStringList switches;
  } cases[] = {
      {"desktop",
       "windows",
       true,
       {"switch-clip-sync", "switch-auto-accept", "switch-save-clip-img", "switch-login",
        "switch-trust-new"}},
      {"android",
       "android",
       false,
       {"switch-clip-sync", "switch-auto-accept", "switch-save-clip-img", "switch-android-resident",
        "switch-trust-new"}},
      {"ios", "ios", false, {"switch-auto-accept", "switch-save-clip-img", "switch-trust-new"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    viewWorld v;
    v.fp.system.os = c.os;
    v.fp.system.desktop = c.desktop;
    v.start();
    v.app->settingsOpen.set(true);
    QWidget* root = v.show();
    EXPECT_EQ(idsStartingWith(root, "switch-"), c.switches);
    EXPECT_EQ(find(root, "btn-open-folder") != nullptr, c.desktop);
  }
}

// Where background copies go unseen (Wayland without data-control) the sheet says so
// under the sync switch, and only there.
TEST_F(Views, ClipSyncSaysWhenItWorksOnlyInFront) {
  for (bool seen : {true, false}) {
    SCOPED_TRACE(seen ? "sees background copies" : "only in front");
    viewWorld v;
    v.fp.clipboard.backgroundCopies = seen;
    v.start();
    v.app->settingsOpen.set(true);
    QWidget* root = v.show();
    auto* note = find(root, "note-clip-sync-focus");
    ASSERT_EQ(note != nullptr, !seen);
    if (note) {
      EXPECT_TRUE(note->isVisible());
    }
  }
}

TEST_F(Views, LaunchAtLoginRegistersAndRemovesTheLoginItem) {
  w.start();
  w.app->settingsOpen.set(true);
  open();
  click("switch-login");
  EXPECT_TRUE(w.fp.background.login);
  EXPECT_TRUE(w.app->loginEnabled.peek());
  EXPECT_TRUE(button("switch-login")->isChecked());
  click("switch-login");
  EXPECT_FALSE(w.fp.background.login);
  EXPECT_FALSE(button("switch-login")->isChecked());
}

TEST_F(Views, TrustedDevicesCanBeForgottenAndTrustNewDevicesToggles) {
  w.storedPrefs = prefsTrusting({{1, "Studio"}, {2, "Phone"}});
  w.start();
  w.connect({peer(1, "Studio"), peer(2, "Phone")});
  w.app->settingsOpen.set(true);
  open();
  EXPECT_EQ(idsStartingWith(win, "trusted-"),
            (QStringList{"trusted-" + hex(1), "trusted-" + hex(2)}));
  EXPECT_EQ(find(chip("peer-" + hex(2)), "badge-new"), nullptr);

  click("btn-forget-" + hex(2));
  EXPECT_EQ(idsStartingWith(win, "trusted-"), QStringList{"trusted-" + hex(1)});
  EXPECT_NE(find(chip("peer-" + hex(2)), "badge-new"), nullptr);
  EXPECT_EQ(el("peer-all"), nullptr);  // one trusted peer left

  click("switch-trust-new");
  EXPECT_TRUE(w.app->prefs.peek().TrustNewDevices);
  EXPECT_EQ(find(chip("peer-" + hex(2)), "badge-new"), nullptr);
}

TEST_F(Views, AddingADeviceByAddress) {
  w.start();
  w.app->settingsOpen.set(true);
  open();
  auto* field = qobject_cast<QLineEdit*>(el("input-add-address"));
  ASSERT_NE(field, nullptr);
  // A bad address stays for mending, with the error as a toast.
  QTest::keyClicks(field, "not an address");
  QTest::keyClick(field, Qt::Key_Return);
  w.settle();
  ASSERT_EQ(w.fp.feedback.toasts.size(), 1u);
  EXPECT_EQ(w.fp.feedback.toasts[0].tone, tessivo::platform::ToastTone::error);
  EXPECT_EQ(w.fp.feedback.toasts[0].title,
            "Enter an address like 192.168.1.20 or 192.168.1.20:53319");
  EXPECT_EQ(field->text(), "not an address");
  // The button dials a good one and frees the field.
  field->setText("192.168.1.20");
  click("btn-add-address");
  EXPECT_EQ(w.bus->connects(), std::vector<std::string>{"192.168.1.20:53319"});
  EXPECT_EQ(field->text(), "");
}

TEST_F(Views, TheSheetOpensOverTheSurfaceAndClosesWithItsButtonOrEscape) {
  w.start();
  open();
  QWidget* sheet = el("settings-sheet");
  EXPECT_EQ(sheet, nullptr);
  click("btn-settings");
  sheet = el("settings-sheet");
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->accessibleName(), "Settings");
  click("btn-close-settings");
  EXPECT_FALSE(w.app->settingsOpen.peek());
  EXPECT_EQ(el("settings-sheet"), nullptr);

  w.app->settingsOpen.set(true);
  QApplication::processEvents();
  ASSERT_NE(QApplication::focusWidget(), nullptr);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
  EXPECT_FALSE(w.app->settingsOpen.peek());
}

// A tall sheet stops below the top bar, also when a banner above pushes the bar down.
TEST_F(Views, TheSheetLeavesTheTopBarInSight) {
  w.storedPrefs = prefsTrusting({{1, "Studio"}, {2, "Phone"}});
  w.start();
  w.connect({peer(1, "Studio"), peer(2, "Phone")});
  for (bool compact : {false, true}) {
    open(compact);
    for (bool banner : {false, true}) {
      SCOPED_TRACE(std::string(compact ? "panel" : "window") + (banner ? ", banner" : ""));
      w.app->localNetDenied.set(banner);
      w.app->settingsOpen.set(true);
      QApplication::processEvents();
      QWidget* sheet = el("settings-sheet");
      ASSERT_NE(sheet, nullptr);
      const int sheetTop = sheet->mapTo(win, QPoint(0, 0)).y();
      for (const char* id : {"btn-settings", "peer-all"}) {
        const QWidget* above = el(id);
        ASSERT_NE(above, nullptr) << id;
        EXPECT_GT(sheetTop, above->mapTo(win, QPoint(0, above->height())).y()) << id;
      }
      EXPECT_EQ(sheet->mapTo(win, QPoint(0, sheet->height())).y(), win->height() - 12);
      w.app->settingsOpen.set(false);
    }
  }
}

// ---- Toasts, paste chord, drops

TEST_F(Views, ToastsInFourTonesOnTheSurfacesOnScreen) {
  w.start();
  open();
  QWidget* hidden = w.show(true);
  hidden->hide();
  using tessivo::platform::ToastTone;
  for (auto tone : {ToastTone::info, ToastTone::success, ToastTone::warning, ToastTone::error}) {
    w.views->showToast(tone, "title", tone == ToastTone::error ? "why" : "");
  }
  auto* host = win->findChild<tessivo::ui::ToastHost*>();
  QStringList tones;
  for (QWidget* t : host->toasts()) tones << t->property("tone").toString();
  EXPECT_EQ(tones, (QStringList{"success", "warning", "error"}));  // three at most
  EXPECT_EQ(host->toasts().last()->accessibleName(), "title\nwhy");
  EXPECT_TRUE(hidden->findChild<tessivo::ui::ToastHost*>()->toasts().isEmpty());
}

// The chord sends the clipboard from a button, and also after typing in the composer:
// a click on the drop zone or the bare surface takes focus from the field, so the chord
// does not paste into it. Under the open sheet the chord does nothing.
TEST_F(Views, ThePasteChordPushesTheClipboardOutsideTheFieldAndNotUnderTheSheet) {
  w.storedPrefs = prefsTrusting({{1, "Studio"}});
  w.start();
  w.connect({peer(1, "Studio")});
  open();
  w.fp.clipboard.copyText("second words");
  w.settle();
  win->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(win));
  auto* field = qobject_cast<QLineEdit*>(el("quick-text-input"));
  const auto chord = [&] {
    QWidget* f = QApplication::focusWidget();
    QTest::keyClick(f ? f : win, Qt::Key_V, Qt::ControlModifier);
    w.settle();
  };
  for (const char* id : {"feed-empty", "drop-hero", "tessivo-root", "btn-settings"}) {
    SCOPED_TRACE(id);  // the first while the feed is still empty
    ASSERT_NE(el(id), nullptr);
    if (QString(id).startsWith("btn-")) {
      el(id)->setFocus();
    } else {
      QTest::mouseClick(field, Qt::LeftButton);
      ASSERT_EQ(QApplication::focusWidget(), field);
      QTest::mouseClick(el(id), Qt::LeftButton, {}, QPoint(4, 4));  // a corner, off any button
      EXPECT_NE(QApplication::focusWidget(), field);
    }
    const auto before = w.bus->log().size();
    chord();
    ASSERT_EQ(w.bus->log().size(), before + 1);
    EXPECT_EQ(w.bus->log().back().text, "second words");
    EXPECT_EQ(field->text(), "");
    w.fp.loop.advance(2s);  // the same text may go again
  }

  click("btn-settings");
  const auto before = w.bus->log().size();
  chord();  // on the sheet's first control
  QTest::mouseClick(el("settings-sheet"), Qt::LeftButton, {}, QPoint(4, 4));
  chord();  // on the sheet's bare panel
  EXPECT_TRUE(w.app->settingsOpen.peek());
  EXPECT_EQ(w.bus->log().size(), before);
}

TEST_F(Views, DraggedFilesLightTheDropZoneAndADropSendsThem) {
  w.storedPrefs = prefsTrusting({{1, "Studio"}});
  w.start();
  w.connect({peer(1, "Studio")});
  open();
  const auto file = w.dir / "a.txt";
  std::ofstream(file) << "hello";
  auto* zone = qobject_cast<tessivo::ui::Box*>(el("drop-hero"));
  ASSERT_NE(zone, nullptr);
  const auto fillOf = [&] { return std::get<Role>(zone->style().fill); };
  EXPECT_EQ(fillOf(), Role::Surface);

  QMimeData mime;
  mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(file.string()))});
  QWidget* root = el("tessivo-root");
  QDragEnterEvent enter(QPoint(50, 50), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(root, &enter);
  EXPECT_TRUE(enter.isAccepted());
  EXPECT_EQ(fillOf(), Role::SelectionTint);
  EXPECT_EQ(std::get<Role>(zone->style().border), Role::Accent);
  QDragLeaveEvent leave;
  QApplication::sendEvent(root, &leave);
  EXPECT_EQ(fillOf(), Role::Surface);

  QApplication::sendEvent(root, &enter);
  QDropEvent drop(QPointF(50, 50), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(root, &drop);
  EXPECT_EQ(fillOf(), Role::Surface);  // cleared before the transfer starts
  w.settle();
  ASSERT_FALSE(w.bus->log().empty());
  EXPECT_EQ(w.bus->log().back().fileNames, std::vector<std::string>{"a.txt"});
}

// ---- Keyboard and rebuilds

TEST_F(Views, TabReachesEveryControlInScreenOrderWithAFocusRing) {
  w.storedPrefs = prefsTrusting({{1, "Studio"}, {2, "Phone"}});
  w.start();
  open();
  // Chips made after the rest of the surface still come first, as on screen.
  w.connect({peer(1, "Studio"), peer(2, "Phone")});
  w.app->prefs.update([](tessivo::prefs& p) { p.AutoClipboard = false; });
  std::vector<feedItem> rows;
  for (const char* id : {"t1", "t2", "t3", "t4", "t5", "t6"})
    rows.push_back(item(id, "text", "in", ""));
  w.app->feed.set(rows);
  QApplication::processEvents();
  win->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(win));
  auto* rings = win->findChild<tessivo::ui::FocusRings*>();
  // Tabs round the cycle once; the identifiers from firstId on.
  const auto cycle = [&](const QString& firstId) {
    QStringList order;
    QWidget* first = nullptr;
    for (int i = 0; i < 40; ++i) {
      QWidget* f = QApplication::focusWidget();
      QTest::keyClick(f ? f : win, Qt::Key_Tab);
      f = QApplication::focusWidget();
      if (!f || f == first) break;
      if (!first) first = f;
      order << f->objectName();
      for (QWidget* p = f->parentWidget(); p; p = p->parentWidget()) {  // scrolled into view
        if (auto* area = qobject_cast<QScrollArea*>(p)) {
          const QRect at(f->mapTo(area->viewport(), QPoint(0, 0)), f->size());
          EXPECT_TRUE(area->viewport()->rect().contains(at)) << f->objectName().toStdString();
        }
      }
      if (!f->objectName().contains("input")) {  // a field's accent border is its mark
        EXPECT_EQ(rings->ringed(), f) << f->objectName().toStdString();
      }
    }
    const qsizetype start = std::max<qsizetype>(0, order.indexOf(firstId));
    return order.mid(start) + order.mid(0, start);
  };
  EXPECT_EQ(
      cycle("peer-all"),
      (QStringList{"peer-all", "peer-" + hex(1), "peer-" + hex(2), "btn-settings", "btn-send-files",
                   "btn-send-clipboard", "quick-text-input", "act-copy-t1", "act-copy-t2",
                   "act-copy-t3", "act-copy-t4", "act-copy-t5", "act-copy-t6"}));
  // In the open sheet Tab stays inside and reaches every switch and button.
  click("btn-settings");
  EXPECT_EQ(
      cycle("btn-close-settings"),
      (QStringList{"btn-close-settings", "switch-clip-sync", "switch-auto-accept",
                   "switch-save-clip-img", "btn-open-folder", "switch-login", "btn-change-hotkey",
                   "input-device-name", "btn-forget-" + hex(1), "btn-forget-" + hex(2),
                   "switch-trust-new", "input-add-address", "btn-add-address"}));
}

// A click that leads to a rebuild leaves no ring behind: the clicked control goes, focus
// moves on, and only a real Tab brings the rings back.
TEST_F(Views, ARebuildAfterAClickShowsNoFocusRing) {
  w.storedPrefs = prefsTrusting({{1, "Studio"}, {2, "Phone"}});
  w.start();
  open();
  auto* rings = win->findChild<tessivo::ui::FocusRings*>();
  struct Case {
    const char* name;
    std::vector<tesspipe::PeerInfo> peers;
    QString clicked;
    std::function<void()> after;
  } cases[] = {
      {"the clicked chip's peer leaves",
       {peer(1, "Studio"), peer(2, "Phone")},
       "peer-" + hex(2),
       [&] { w.connect({peer(1, "Studio")}); }},
      {"a stranger is trusted", {peer(1, "Studio"), peer(4, "Pixel")}, "btn-trust-" + hex(4), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    w.connect(c.peers);
    win->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(win));
    QWidget* target = el(c.clicked);
    ASSERT_NE(target, nullptr);
    QTest::mouseClick(target, Qt::LeftButton);
    w.settle();
    if (c.after) {
      ASSERT_NE(QApplication::focusWidget(), nullptr);
      ASSERT_EQ(QApplication::focusWidget()->objectName(), c.clicked);  // or its remake
      c.after();
    }
    QApplication::processEvents();
    EXPECT_EQ(el(c.clicked), nullptr);
    EXPECT_EQ(rings->ringed(), nullptr)
        << rings->ringed()->objectName().toStdString() << " is ringed";
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : win, Qt::Key_Tab);
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    EXPECT_EQ(rings->ringed(), QApplication::focusWidget());
    QTest::mouseClick(el("drop-hero"), Qt::LeftButton, {}, QPoint(4, 4));
  }
}

TEST_F(Views, RebuildsKeepFocusAndTheFeedsScrollPosition) {
  w.storedPrefs = prefsTrusting({{1, "Studio"}, {2, "Phone"}});
  w.start();
  w.connect({peer(1, "Studio"), peer(2, "Phone")});
  std::vector<feedItem> items;
  for (int i = 0; i < 25; ++i) items.push_back(item("x" + std::to_string(i), "text", "in", ""));
  w.app->feed.set(items);
  open();
  win->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(win));

  // A chip with keyboard focus keeps it when the peers are reported again.
  QWidget* old = button("peer-" + hex(2));
  old->setFocus(Qt::TabFocusReason);
  w.connect({peer(1, "Studio", 900us), peer(2, "Phone", 2000us)});
  QApplication::processEvents();
  ASSERT_NE(QApplication::focusWidget(), nullptr);
  EXPECT_EQ(QApplication::focusWidget()->objectName(), "peer-" + hex(2));

  // The composer keeps focus (and its text) when the chips and the feed change.
  auto* field = qobject_cast<QLineEdit*>(el("quick-text-input"));
  field->setFocus(Qt::MouseFocusReason);
  QTest::keyClicks(field, "half typed");
  auto* list = qobject_cast<QScrollArea*>(el("feed-list"));
  QApplication::processEvents();
  ASSERT_GT(list->verticalScrollBar()->maximum(), 100);
  list->verticalScrollBar()->setValue(100);
  w.connect({peer(1, "Studio")});
  w.app->shelf.prependFeed(item("new", "text", "in", ""));
  QApplication::processEvents();
  EXPECT_EQ(QApplication::focusWidget(), field);
  EXPECT_EQ(field->text(), "half typed");
  EXPECT_EQ(list->verticalScrollBar()->value(), 100);
  EXPECT_NE(el("feed-new"), nullptr);
}

// ---- Contrast, read off the rendered pixels

namespace contrast {

Rgba rgbaOf(QColor c) { return tessivo::ui::opaque(c.rgb() & 0xFFFFFF); }
double ratio(QColor a, QColor b) { return tessivo::ui::contrastRatio(rgbaOf(a), rgbaOf(b)); }

// The most common colour inside r (the ground of a badge or a button) and, of the pixels
// there, the one that stands out most from it (the darkest or lightest stroke of a glyph).
struct Reading {
  QColor ground, mark;
  double contrast() const { return ratio(ground, mark); }
};
Reading read(const QImage& img, QRect r) {
  std::map<QRgb, int> counts;
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x) ++counts[img.pixel(x, y)];
  const QColor ground(std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) {
                        return a.second < b.second;
                      })->first);
  QColor mark = ground;
  for (const auto& [rgb, n] : counts)
    if (ratio(QColor(rgb), ground) > ratio(mark, ground)) mark = QColor(rgb);
  return {ground, mark};
}

QRect rectIn(QWidget* w, QWidget* root) { return QRect(w->mapTo(root, QPoint(0, 0)), w->size()); }

}  // namespace contrast

// Measured, not computed from the palette: what the user sees after antialiasing and
// alpha. Each mark reaches what it needs against the ground it is drawn on, in light and
// dark: the focus ring (3 px, parted by 1 px of the surface colour) and the off switch's
// edge 3:1, the "New" badge's 12 px text 4.5:1, a filled button's bold label 3:1.
TEST_F(Views, RingsSwitchesBadgesAndFilledButtonsReadInBothAppearances) {
  for (auto look : {tessivo::ui::Appearance::Light, tessivo::ui::Appearance::Dark}) {
    SCOPED_TRACE(look == tessivo::ui::Appearance::Light ? "light" : "dark");
    viewWorld world;
    world.look = look;
    world.storedPrefs = prefsTrusting({{1, "Studio"}});
    world.start();
    QWidget* root = world.show();
    world.connect({peer(1, "Studio"), peer(2, "Pixel")});
    root->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(root));

    // The badge of the new device: 12 px text, read against its own fill.
    QWidget* badge = find(root, "badge-new");
    ASSERT_NE(badge, nullptr);
    auto* label = badge->findChild<tessivo::ui::Text*>();
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->font().pixelSize() > 0 ? label->font().pixelSize()
                                            : std::lround(label->font().pointSizeF()),
              12);
    QImage img = root->grab().toImage();
    const auto text = contrast::read(img, contrast::rectIn(label, root));
    EXPECT_EQ(text.ground, contrast::read(img, contrast::rectIn(badge, root)).ground);
    const std::string tag = look == tessivo::ui::Appearance::Light ? "light-" : "dark-";
    RecordProperty(tag + "badge", std::to_string(text.contrast()));
    EXPECT_GE(text.contrast(), tessivo::ui::kSmallTextContrast)
        << text.mark.name().toStdString() << " on " << text.ground.name().toStdString();

    // The filled button's label (and icon) on its fill.
    QWidget* send = find(root, "btn-send-files");
    ASSERT_NE(send, nullptr);
    ASSERT_TRUE(send->isEnabled());
    // Inside the rounded corners, where only the fill and the label are.
    const auto onAccent =
        contrast::read(img, contrast::rectIn(send, root).adjusted(12, 3, -12, -3));
    RecordProperty(tag + "filled-button", std::to_string(onAccent.contrast()));
    EXPECT_GE(onAccent.contrast(), tessivo::ui::kGraphicContrast)
        << onAccent.mark.name().toStdString() << " on " << onAccent.ground.name().toStdString();

    // The focus ring after a real Tab onto the button: 1 px of surface, then 3 px of ring,
    // read straight above the button's middle.
    QTest::mouseClick(find(root, "drop-hero"), Qt::LeftButton, {}, QPoint(4, 4));
    for (int i = 0; i < 30 && QApplication::focusWidget() != send; ++i)
      QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : root,
                      Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), send);
    img = root->grab().toImage();
    const QRect at = contrast::rectIn(send, root);
    const int x = at.center().x();
    const QColor gap = img.pixelColor(x, at.top() - 1);
    const QColor ring[] = {img.pixelColor(x, at.top() - 2), img.pixelColor(x, at.top() - 3),
                           img.pixelColor(x, at.top() - 4)};
    const QColor outside = img.pixelColor(x, at.top() - 5);
    EXPECT_EQ(gap, world.host->color(Role::Surface));
    EXPECT_EQ(ring[0], ring[1]);
    EXPECT_EQ(ring[1], ring[2]);
    EXPECT_NE(outside, ring[2]);
    RecordProperty(tag + "ring", std::to_string(contrast::ratio(ring[1], outside)));
    RecordProperty(tag + "ring-on-gap", std::to_string(contrast::ratio(ring[1], gap)));
    EXPECT_GE(contrast::ratio(ring[1], outside), tessivo::ui::kGraphicContrast)
        << ring[1].name().toStdString() << " on " << outside.name().toStdString();
    EXPECT_GE(contrast::ratio(ring[1], gap), tessivo::ui::kGraphicContrast);

    // An off switch in the settings sheet: its top edge against the ground above it.
    QTest::mouseClick(find(root, "btn-settings"), Qt::LeftButton);
    world.settle();
    QTest::qWait(400);  // the sheet's entrance
    auto* off = qobject_cast<QAbstractButton*>(find(root, "switch-login"));
    ASSERT_NE(off, nullptr);
    ASSERT_FALSE(off->isChecked());
    img = root->grab().toImage();
    const QRect sw = contrast::rectIn(off, root);
    const QColor edge = img.pixelColor(sw.center().x(), sw.top());
    const QColor around = img.pixelColor(sw.center().x(), sw.top() - 3);
    RecordProperty(tag + "off-switch", std::to_string(contrast::ratio(edge, around)));
    EXPECT_GE(contrast::ratio(edge, around), tessivo::ui::kGraphicContrast)
        << edge.name().toStdString() << " on " << around.name().toStdString();
  }
}

// The panel is small: its hero drops the logo, sets its title at body size and pads 12,
// so that under a trust banner the feed still shows more than one row.
TEST_F(Views, ThePanelsHeroIsCompactSoTheFeedShowsUnderATrustBanner) {
  w.storedPrefs = prefsTrusting({{1, "Studio"}});
  w.start();
  w.app->feed.set(std::vector<feedItem>{item("a", "text", "in", ""), item("b", "text", "in", ""),
                                        item("c", "text", "in", ""), item("d", "text", "in", "")});
  w.connect({peer(1, "Studio"), peer(2, "Pixel")});  // Pixel asks to be trusted
  struct Case {
    const char* name;
    bool compact;
    bool logo;
    float titleSize;
    int pad;
    int rowsInSight;
  } cases[] = {
      {"window", false, true, 15, 20, 1},
      {"panel", true, false, 13, 12, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    open(c.compact);
    ASSERT_NE(el("banner-trust-" + hex(2)), nullptr);
    EXPECT_EQ(el("hero-logo") != nullptr, c.logo);
    auto* title = qobject_cast<tessivo::ui::Text*>(el("hero-title"));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->style().size, c.titleSize);
    EXPECT_EQ(el("drop-hero")->layout()->contentsMargins().top(), c.pad);
    // Rows wholly inside the feed's view.
    QWidget* list = el("feed-list");
    ASSERT_NE(list, nullptr);
    const QRect view(list->mapTo(win, QPoint(0, 0)), list->size());
    int whole = 0;
    for (const char* id : {"feed-a", "feed-b", "feed-c", "feed-d"}) {
      QWidget* row = el(id);
      if (row && view.contains(QRect(row->mapTo(win, QPoint(0, 0)), row->size()))) ++whole;
    }
    EXPECT_GE(whole, c.rowsInSight);
  }
}

std::int64_t secondsAgo(std::int64_t s) {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
             .count() -
         s;
}

// At 360 px a long name gives way in its middle, and the time stays whole.
TEST_F(Views, ANarrowRowElidesTheNameAndKeepsSizeAndTime) {
  w.start();
  feedItem f = item("f1", "file", "in", "/r/a.pdf", 2 * 1024 * 1024);
  f.PeerAlias = "Mia's iPhone in the upstairs studio";
  f.At = secondsAgo(8 * 60);
  w.app->feed.set(std::vector<feedItem>{f});
  open(true);
  win->resize(360, 470);
  QApplication::processEvents();
  auto* meta = qobject_cast<tessivo::ui::Text*>(el("row-meta"));
  ASSERT_NE(meta, nullptr);
  const QString shown = meta->visibleLines().value(0);
  EXPECT_TRUE(shown.endsWith(" · 8m ago")) << shown.toStdString();
  EXPECT_TRUE(shown.startsWith("From")) << shown.toStdString();
  EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
  EXPECT_EQ(meta->text(), "From Mia's iPhone in the upstairs studio · 2.0 MB · 8m ago");
}

// "Just now" does not stay on screen for ever: the row writes its time again.
TEST_F(Views, RelativeTimesRefreshWhileShown) {
  w.relativeTimeRefresh = 50ms;
  w.start();
  feedItem t = item("t1", "text", "in", "");
  // Two whole seconds short of a minute: times count in whole seconds, so 59 would turn
  // into a minute whenever the clock crosses a second before the first paint.
  t.At = secondsAgo(58);
  w.app->feed.set(std::vector<feedItem>{t});
  open();
  ASSERT_EQ(textOf("row-meta"), "From Mia · Just now");
  QTRY_COMPARE_WITH_TIMEOUT(textOf("row-meta"), QString("From Mia · 1m ago"), 6000);
  EXPECT_EQ(el("feed-t1")->accessibleName(), "title, From Mia · 1m ago");
}

// The trust prompt's question stays whole when the line breaks, in Chinese too (which
// breaks between any two characters, and at 230 px left "任？" alone).
TEST_F(Views, TheTrustQuestionNeverBreaksInside) {
  struct Case {
    const char* language;
    QString question;
  } cases[] = {{"en", "Trust it?"}, {"zh", "是否信任？"}};
  for (const auto& c : cases) {
    for (int width : {430, 376, 300, 230, 200}) {
      SCOPED_TRACE(std::string(c.language) + " at " + std::to_string(width));
      viewWorld v;
      v.language = c.language;
      v.start();
      v.connect({peer(2, "Pixel")});
      QWidget* root = v.show(width < 430);
      root->resize(width, 470);
      QApplication::processEvents();
      auto* asks = qobject_cast<tessivo::ui::Text*>(find(root, "trust-question"));
      ASSERT_NE(asks, nullptr);
      QStringList lines = asks->visibleLines();
      for (QString& l : lines) l.remove(QChar(0x2060)).replace(QChar(0x00A0), QLatin1Char(' '));
      EXPECT_TRUE(lines.last().endsWith(c.question)) << lines.join(" | ").toStdString();
    }
  }
}

}  // namespace
}  // namespace viewtest
