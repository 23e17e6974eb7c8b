// One application on the fake platform with a fake bus (no socket is opened), its views
// on a fixed appearance, and the surfaces shown in windows of the product's sizes. For
// the widget tests and the screenshot program.
#pragma once

#include <QApplication>
#include <QBoxLayout>
#include <QWidget>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/app.hpp"
// The fake service discovery has a method named like Qt's emit keyword.
#pragma push_macro("emit")
#undef emit
#include "platform/fake.hpp"
#pragma pop_macro("emit")
#include "store/storage.hpp"
#include "support/fake_bus.hpp"
#include "support/temp_dir.hpp"
#include "ui/brand_host.hpp"
#include "ui/brand_icons.hpp"
#include "ui/kit/focus.hpp"
#include "ui/views.hpp"

namespace viewtest {

using namespace std::chrono_literals;

inline tesspipe::NodeID nodeID(std::uint8_t n) {
  tesspipe::NodeID id;  // varied digits, so that safety codes look like real ones
  for (std::size_t i = 0; i < id.Bytes.size(); ++i) {
    id.Bytes[i] = static_cast<std::uint8_t>(n * 37 + i * 71 + (n * i) % 13);
  }
  return id;
}

inline tesspipe::PeerInfo peer(std::uint8_t n, std::string alias,
                               std::chrono::microseconds rtt = {}) {
  auto p = tesstest::fakeBus::peer(nodeID(n), std::move(alias));
  p.IP = "192.168.1." + std::to_string(20 + n);
  p.ListenPort = 53319;
  p.RTT = rtt;
  return p;
}

// Stored preferences that trust the given peers.
inline std::string prefsTrusting(const std::vector<std::pair<std::uint8_t, std::string>>& peers,
                                 const std::string& alias = "Desk") {
  std::string list;
  for (const auto& [n, name] : peers) {
    if (!list.empty()) list += ",";
    list += R"({"id":")" + nodeID(n).Hex() + R"(","alias":")" + name + R"(","since":1})";
  }
  return R"({"alias":")" + alias + R"(","trustedDevices":[)" + list + "]}";
}

struct viewWorld {
  std::string language = "en";
  std::string storedPrefs = prefsTrusting({});
  std::vector<std::string> lan{"192.168.1.5"};
  tessivo::ui::uiEnvironment environment{};
  tessivo::ui::Appearance look = tessivo::ui::Appearance::Light;
  // Zero: a new trust banner takes clicks at once (the test of the delay sets its own).
  std::chrono::milliseconds trustBannerArm{0};
  std::chrono::milliseconds relativeTimeRefresh{20000};

  tessivo::MemoryStorage storage;
  tesstest::TempDir dir;
  tessivo::platform::FakePlatform fp{storage};
  std::shared_ptr<tesstest::fakeBus> bus = std::make_shared<tesstest::fakeBus>(40001);
  std::shared_ptr<tessivo::tessApp> app;
  tessivo::ui::FixedAppearance* appearance = nullptr;
  std::unique_ptr<tessivo::ui::ThemeHost> host;
  std::unique_ptr<tessivo::ui::tessViews> views;
  std::vector<std::string> permissionPages;  // opened by the banners' buttons
  std::vector<std::unique_ptr<QWidget>> windows;

  viewWorld() {
    fp.system.data = (dir / "data").string();
    fp.system.temp = (dir / "tmp").string();
    fp.system.downloads = (dir / "Downloads").string();
    std::filesystem::create_directories(dir / "tmp");
  }

  ~viewWorld() {
    windows.clear();  // the surfaces before the views, the host and the app
    views.reset();
    host.reset();
    app.reset();
    fp.loop.drain();
  }

  // Starts the app, lets the bus start and makes the views.
  void start() {
    tessivo::tessAppOptions options;
    options.lanAddresses = [this] { return lan; };
    options.startBus =
        [this](tesspipe::BusConfig) -> tess::Result<std::shared_ptr<tesspipe::BusAPI>> {
      return bus;
    };
    options.words = std::make_shared<locales::FixedScope>(language);
    if (!storedPrefs.empty()) storage.values["prefs_v2"] = storedPrefs;
    app = tessivo::tessApp::newTessApp(fp.refs, options);
    settle();
    appearance = new tessivo::ui::FixedAppearance(look);
    host = std::make_unique<tessivo::ui::ThemeHost>(
        tessivo::ui::brandTheme(), std::unique_ptr<tessivo::ui::AppearanceSource>(appearance));
    views = std::make_unique<tessivo::ui::tessViews>(
        app, *host,
        tessivo::ui::viewOptions{
            .environment = environment,
            .openPermissionSettings =
                [this](std::string_view page) { permissionPages.emplace_back(page); },
            .trustBannerArm = trustBannerArm,
            .relativeTimeRefresh = relativeTimeRefresh});
  }

  // Lets every background task of the app finish and runs what they posted.
  void settle() {
    for (int i = 0; i < 50; ++i) {
      app->waitForTasks();
      if (fp.loop.drain() == 0 && app->waitForTasks(0ms)) break;
    }
    QApplication::processEvents();
  }

  // The bus reports these peers.
  void connect(std::vector<tesspipe::PeerInfo> list) {
    bus->setPeers(list);
    app->onPeersUpdated(list);
    settle();
  }

  // A surface in a shown window of the product's size: the window (430 x 540) or the
  // tray panel (376 x 470).
  QWidget* show(bool compact = false) {
    auto w = std::make_unique<QWidget>();
    w->resize(compact ? QSize(376, 470) : QSize(430, 540));
    auto* lay = new QVBoxLayout(w.get());
    lay->setContentsMargins(0, 0, 0, 0);
    lay->addWidget(views->renderSurface(compact));
    host->track(w.get());
    tessivo::ui::FocusRings::install(w.get(), *host);
    w->show();
    QApplication::processEvents();
    windows.push_back(std::move(w));
    return windows.back().get();
  }
};

// The visible widget with this object name under root, or null.
inline QWidget* find(QWidget* root, const QString& id) {
  for (QWidget* w : root->findChildren<QWidget*>(id)) {
    if (w->isVisibleTo(root)) return w;
  }
  return nullptr;
}

// Visible object names under root that start with prefix, in layout (creation) order.
inline QStringList idsStartingWith(QWidget* root, const QString& prefix) {
  QStringList out;
  for (QWidget* w : root->findChildren<QWidget*>()) {
    if (w->objectName().startsWith(prefix) && w->isVisibleTo(root)) out << w->objectName();
  }
  return out;
}

}  // namespace viewtest

// Readable QStrings in test failures.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
