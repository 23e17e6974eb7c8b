// tessivo-screenshots OUTDIR: the main window (430 x 540) and the tray panel (376 x 470)
// in the light and the dark appearance, in English and in Chinese, for each scene (no
// peers, three peers and a new device, a transfer, a full feed, the settings sheet and
// a few more), saved as OUTDIR/{window,panel}-SCENE-{light,dark}-{en,zh}.png, plus the
// tray icons. The app runs on the fake platform with a fake bus: no socket is opened.
// scripts/screenshots runs it under Xvfb.
#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMimeData>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QThread>
#include <QVBoxLayout>
#include <cstdio>
#include <functional>

#include "locales/catalog_gen.hpp"
#include "store/feed.hpp"
#include "ui/kit/card.hpp"
#include "view_world.hpp"

using namespace viewtest;
using tessivo::feedItem;

namespace {

// The panel as a compositing desktop shows it: the surface on its floating card in a
// translucent window, the card's margin holding the shadow.
QWidget* showPanel(viewWorld& w) {
  auto window = std::make_unique<QWidget>();
  window->setAttribute(Qt::WA_TranslucentBackground);
  const int m = tessivo::ui::WindowCard::kShadowMargin;
  window->resize(QSize(376, 470).grownBy(QMargins(m, m, m, m)));
  auto* lay = new QVBoxLayout(window.get());
  lay->setContentsMargins(0, 0, 0, 0);
  auto* card = new tessivo::ui::WindowCard(*w.host, w.views->renderSurface(true));
  card->setFloating(true);
  lay->addWidget(card);
  w.host->track(window.get());
  tessivo::ui::FocusRings::install(window.get(), *w.host);
  window->show();
  QApplication::processEvents();
  w.windows.push_back(std::move(window));
  return w.windows.back().get();
}

// The translucent panel over a plain desktop colour.
QImage onDesktop(QWidget* window, tessivo::ui::Appearance look) {
  const QImage panel = window->grab().toImage();
  QImage out(panel.size(), QImage::Format_ARGB32_Premultiplied);
  out.setDevicePixelRatio(panel.devicePixelRatio());
  out.fill(look == tessivo::ui::Appearance::Dark ? QColor(0x3A, 0x3F, 0x47)
                                                 : QColor(0xA8, 0xB4, 0xC0));
  QPainter p(&out);
  p.drawImage(0, 0, panel);
  p.end();
  return out;
}

std::int64_t ago(std::int64_t seconds) {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
             .count() -
         seconds;
}

std::string feedId(int n) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "a1b2c3%06x", n);
  return buf;
}

// Twenty-five exchanges, newest first, of every kind the feed shows.
std::vector<feedItem> fullFeed(bool zh) {
  const std::vector<feedItem> pattern = {
      {"", "text", "in", "Studio PC",
       zh ? "明天上午十点在三楼会议室开会" : "Meeting moved to 10:00 in room 3B", "", "", 0, 0},
      {"", "image", "in", "Mia's iPhone",
       zh ? "剪贴板图片 (412.3 KB)" : "Clipboard image (412.3 KB)", "",
       "/home/desk/Downloads/clip-101530.png", 422195, 0},
      {"", "file", "out", "Work Laptop", "Quarterly report 2026 Q1 (final, reviewed).pdf", "",
       "/home/desk/Documents/Quarterly report 2026 Q1 (final, reviewed).pdf", 2516582, 0},
      {"", "text", "out", "All (3)", "https://example.com/tickets/4821?ref=share", "", "", 0, 0},
      {"", "file", "in", "Studio PC", "holiday-photos.zip", "",
       "/home/desk/Downloads/holiday-photos.zip", 187695104, 0},
      {"", "image", "in", "Mia's iPhone", "IMG_2041.HEIC", "", "", 3145728, 0},
      {"", "file", "out", "Mia's iPhone", "boarding-pass.pdf", "", "/home/desk/boarding-pass.pdf",
       0, 0},
  };
  const std::int64_t times[] = {20, 300, 3 * 3600, 26 * 3600, 3 * 86400};
  std::vector<feedItem> out;
  for (int i = 0; i < 25; ++i) {
    feedItem f = pattern[std::size_t(i) % pattern.size()];
    f.ID = feedId(i);
    f.At = ago(times[std::min<std::size_t>(std::size_t(i) / 2, 4)] + i * 60);
    if (i == 0) f.At = ago(20);
    out.push_back(f);
  }
  return out;
}

const std::vector<std::pair<std::uint8_t, std::string>> kTrusted = {
    {1, "Studio PC"}, {2, "Mia's iPhone"}, {3, "Work Laptop"}};

std::vector<tesspipe::PeerInfo> threePeersAndANewOne() {
  return {peer(1, "Studio PC", 1200us), peer(2, "Mia's iPhone", 4800us),
          peer(3, "Work Laptop", 600us), peer(4, "Pixel 8")};
}

void setFeed(viewWorld& w, std::vector<feedItem> items) { w.app->feed.set(std::move(items)); }

// Two addresses, three trusted peers and a new one, the sheet open.
void openSettings(viewWorld& w) {
  w.lan = {"192.168.1.5", "10.8.0.2"};
  w.fp.events.networkChanged();
  w.connect(threePeersAndANewOne());
  w.app->trust.dismissTrustPrompt(nodeID(4).Hex());
  w.app->hotKey.set({.combo = "alt+space", .tried = true, .active = true});
  w.app->settingsOpen.set(true);
}

struct scene {
  const char* name;
  bool trusted;                            // the three peers are trusted devices
  std::function<void(viewWorld&)> before;  // after start, before the surface shows
  std::function<void(viewWorld&, QWidget* window)> after;
};

void settleWidgets() {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < 120) {
    QApplication::processEvents();
    QThread::msleep(5);
  }
}

}  // namespace

int main(int argc, char** argv) {
  QApplication qapp(argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: tessivo-screenshots OUTDIR\n");
    return 2;
  }
  const QString out = QString::fromLocal8Bit(argv[1]);
  QDir().mkpath(out);

  const std::vector<scene> scenes = {
      {"no-peers", false, [](viewWorld&) {}, {}},
      {"peers",
       true,
       [](viewWorld& w) {
         w.connect(threePeersAndANewOne());
         auto items = fullFeed(w.language != "en");
         items.resize(3);
         setFeed(w, items);
       },
       {}},
      {"transfer", true,
       [](viewWorld& w) {
         w.connect({peer(1, "Studio PC", 1200us), peer(2, "Mia's iPhone", 4800us),
                    peer(3, "Work Laptop", 600us)});
         w.app->selectedHex.set(nodeID(1).Hex());
         auto items = fullFeed(w.language != "en");
         items.resize(4);
         setFeed(w, items);
         w.app->transferring.set(std::make_shared<const tessivo::activeProgress>(
             tessivo::activeProgress{.Name = "holiday-photos.zip",
                                     .Percent = 40,
                                     .Index = 2,
                                     .Total = 5,
                                     .Outgoing = true}));
       },
       [](viewWorld& w, QWidget*) {
         w.views->showToast(tessivo::platform::ToastTone::success,
                            w.language == "en" ? "Text from Studio PC" : "来自 Studio PC 的文字",
                            "");
       }},
      {"full-feed",
       true,
       [](viewWorld& w) {
         w.connect({peer(1, "Studio PC", 1200us), peer(3, "Work Laptop", 600us)});
         setFeed(w, fullFeed(w.language != "en"));
       },
       {}},
      {"settings", true, openSettings, {}},
      // A Wayland desktop without data-control: sync works only in front, and says so.
      {"settings-focus-only",
       true,
       [](viewWorld& w) {
         w.fp.clipboard.backgroundCopies = false;
         openSettings(w);
       },
       {}},
      // A window manager holds Alt+Space: the row says so.
      {"settings-hotkey-taken",
       true,
       [](viewWorld& w) {
         openSettings(w);
         w.app->hotKey.set({.combo = "alt+space", .tried = true, .active = false});
       },
       {}},
      {"settings-end", true, openSettings,
       [](viewWorld&, QWidget* window) {
         settleWidgets();
         auto* scroll = find(window, "settings-sheet")->findChild<QScrollArea*>();
         scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
       }},
      {"keyboard", true,
       [](viewWorld& w) {
         w.connect({peer(1, "Studio PC", 1200us), peer(2, "Mia's iPhone")});
       },
       [](viewWorld&, QWidget* window) {
         // Tab from the settings button onto "Choose Files", the next stop: its ring shows.
         window->activateWindow();
         find(window, "btn-settings")->setFocus(Qt::TabFocusReason);
         settleWidgets();
         QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
         QApplication::sendEvent(QApplication::focusWidget(), &tab);
       }},
      {"banners",
       true,
       [](viewWorld& w) {
         w.app->localNetDenied.set(true);
         w.app->prefs.update([](tessivo::prefs& p) { p.AutoAccept = false; });
         w.connect({peer(1, "Studio PC", 1200us)});
       },
       {}},
      // A stranger named like the trusted laptop with its code in the name, as the peer
      // link lets it through, and another one after it.
      {"trust-spoof",
       true,
       [](viewWorld& w) {
         std::string spoof = "Work Laptop " + tessivo::safetyCode(nodeID(3).Hex()) +
                             " wants to share with this device. Trust it?";
         spoof.resize(64);
         w.connect({peer(1, "Studio PC", 1200us), peer(3, "Work Laptop", 600us), peer(7, spoof),
                    peer(8, "Work Laptop")});
       },
       {}},
      {"trust-namesake",
       true,
       [](viewWorld& w) {
         w.connect(
             {peer(1, "Studio PC", 1200us), peer(3, "Work Laptop", 600us), peer(8, "Work Laptop")});
       },
       {}},
      // Only a device not trusted yet: the hero asks for trust, the tray dot stays orange.
      {"new-device", true, [](viewWorld& w) { w.connect({peer(8, "Pixel 8")}); }, {}},
      {"dragging", true, [](viewWorld& w) { w.connect({peer(1, "Studio PC", 1200us)}); },
       [](viewWorld&, QWidget* window) {
         QWidget* root = find(window, "tessivo-root");
         QMimeData mime;
         mime.setUrls({QUrl::fromLocalFile("/tmp/a.txt")});
         QDragEnterEvent enter(QPoint(100, 200), Qt::CopyAction, &mime, Qt::LeftButton,
                               Qt::NoModifier);
         QApplication::sendEvent(root, &enter);
       }},
  };

  int written = 0;
  for (const auto& sc : scenes) {
    for (std::string_view lang : locales::kLanguages) {
      for (auto look : {tessivo::ui::Appearance::Light, tessivo::ui::Appearance::Dark}) {
        for (bool compact : {false, true}) {
          viewWorld w;
          w.language = std::string(lang);
          w.look = look;
          w.storedPrefs = prefsTrusting(sc.trusted ? kTrusted : decltype(kTrusted){});
          w.start();
          sc.before(w);
          w.settle();
          QWidget* window = compact ? showPanel(w) : w.show(false);
          if (sc.after) sc.after(w, window);
          settleWidgets();
          // Files are named by the primary language ("zh"), as they always were.
          const QString file =
              QStringLiteral("%1/%2-%3-%4-%5.png")
                  .arg(out, compact ? "panel" : "window", sc.name,
                       look == tessivo::ui::Appearance::Dark ? "dark" : "light",
                       QString::fromStdString(std::string(lang.substr(0, lang.find('-')))));
          if (!(compact ? onDesktop(window, look) : window->grab().toImage()).save(file)) {
            std::fprintf(stderr, "tessivo-screenshots: cannot write %s\n", qUtf8Printable(file));
            return 1;
          }
          ++written;
        }
      }
    }
  }
  for (auto look : {tessivo::ui::Appearance::Light, tessivo::ui::Appearance::Dark}) {
    for (bool online : {false, true}) {
      const QImage img = tessivo::ui::trayIconImage(look, QColor(online ? 0x28CD41 : 0xFF9F0A), 44);
      img.save(QStringLiteral("%1/tray-%2-%3.png")
                   .arg(out, look == tessivo::ui::Appearance::Dark ? "dark" : "light",
                        online ? "online" : "searching"));
      ++written;
    }
  }
  std::printf("tessivo-screenshots: %d images in %s\n", written, qUtf8Printable(out));
  return 0;
}
