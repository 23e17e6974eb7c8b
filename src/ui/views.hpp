// The screens over the application core: the main surface (top bar, peer chips, banners),
// the hero and the composer, the recent feed, the settings sheet and the tray icon view.
// Every render function builds Qt widgets that read the core's signals; the effects it
// registers belong to the scope it is given, so they end with the widgets they keep
// current. A dynamic region (Region) builds its content again whenever a signal that
// content read changes. Element identifiers are object names (and accessible names
// where an element has no label of its own). UI thread only.
#pragma once

#include <QPointer>
#include <QWidget>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/os.hpp"
#include "platform/feedback.hpp"
#include "reactive/effect.hpp"
#include "reactive/signal.hpp"
#include "ui/brand.hpp"
#include "ui/brand_host.hpp"

namespace locales {
class LocaleScope;
}
namespace tessivo {
class tessApp;
struct activeProgress;
struct feedItem;
struct prefs;
}  // namespace tessivo

namespace tessivo::ui {

class Dot;
class ToastHost;
class Sheet;

// A dynamic region: a widget whose content build() makes, made again whenever a signal
// the last build read changes (with a key, only when the key changes; build then reads
// untracked). Effects made while building go into the scope build receives and end
// when the content is replaced. A build may return nothing: the region is then hidden.
// Keyboard focus inside the content moves to the element of the same identifier in
// the new content, so a rebuild never leaves the user's place.
class Region final : public QWidget {
  Q_OBJECT
 public:
  using Build = std::function<QWidget*(reactive::Scope&)>;
  using Key = std::function<int()>;
  // Ends with owner (or with the widget, whichever comes first).
  Region(reactive::Scope& owner, Build build, Key key = {}, QWidget* parent = nullptr);
  ~Region() override;
  QWidget* content() const { return m_content; }

 private:
  void rebuild();
  void end();

  Build m_build;
  Key m_key;
  std::optional<int> m_lastKey;
  reactive::Effect m_effect;
  reactive::Scope m_inner;
  QWidget* m_content = nullptr;
};

// The tray icon view: the tray artwork of the current appearance beside a status dot,
// green with peers and orange while searching. The tray item draws it as one image.
class TrayIconView final : public QWidget {
  Q_OBJECT
 public:
  TrayIconView(ThemeHost& host, QWidget* parent = nullptr);
  QColor dotColor() const;
  Appearance appearance() const { return m_host.appearance(); }
  Dot* dot() const { return m_dot; }

 signals:
  // The dot or the appearance changed: draw the tray item again.
  void changed();

 private:
  friend class tessViews;
  ThemeHost& m_host;
  Dot* m_dot;
};

// What the views need beyond the core.
struct viewOptions {
  // The pointer and platform layer metricsFor reads; empty: what the toolkit reports.
  std::optional<uiEnvironment> environment{};
  // Opens the system's settings page of a permission ("local-network",
  // "notifications"); empty: the banner's button does nothing.
  std::function<void(std::string_view page)> openPermissionSettings{};
  // How long a new trust banner keeps its buttons disabled; zero: not at all.
  std::chrono::milliseconds trustBannerArm{1000};
  // How often a feed row on screen writes its relative time ("7m ago") again.
  std::chrono::milliseconds relativeTimeRefresh{20000};
};

// The render functions over one application. The core and the theme host outlive every
// widget made here.
class tessViews {
 public:
  tessViews(std::shared_ptr<tessApp> app, ThemeHost& host, viewOptions options = {});
  ~tessViews();
  tessViews(const tessViews&) = delete;
  tessViews& operator=(const tessViews&) = delete;

  // The whole screen; compact for the tray panel. The widget owns its effects, the drag
  // flag, the paste chord, the settings sheet and the toast host.
  QWidget* renderSurface(bool compact);
  uiMetrics metrics(bool compact) const;

  QWidget* renderTopBar(reactive::Scope& scope, const uiMetrics& m);
  QWidget* renderMeshBar(reactive::Scope& scope, const uiMetrics& m);
  QWidget* peerPill(reactive::Scope& scope, const uiMetrics& m, const std::string& testID,
                    const std::string& label, bool selected, std::function<void()> onPress);
  QWidget* renderPermissionBanner(reactive::Scope& scope, const uiMetrics& m);
  QWidget* renderPausedBanner(reactive::Scope& scope, const uiMetrics& m);
  // The question about the first device waiting to be trusted, under the top bar.
  QWidget* renderTrustBanner(reactive::Scope& scope, const uiMetrics& m);
  TrayIconView* renderTrayIcon(reactive::Scope& scope);

  QWidget* renderHero(reactive::Scope& scope, const uiMetrics& m,
                      const reactive::Signal<bool>& dragOver);
  QWidget* renderMobileActions(reactive::Scope& scope, const uiMetrics& m);
  QWidget* renderTransferProgress(reactive::Scope& scope, const uiMetrics& m,
                                  const activeProgress& progress);
  QWidget* renderHeroIdle(reactive::Scope& scope, const uiMetrics& m);
  QWidget* renderQuickComposer(reactive::Scope& scope, const uiMetrics& m);

  QWidget* renderRecentFeed(reactive::Scope& scope, const uiMetrics& m);
  QWidget* renderFeedRow(reactive::Scope& scope, const uiMetrics& m, const feedItem& item);

  // The sheet covers over (the surface) while settingsOpen is true.
  Sheet* renderSettingsSheet(reactive::Scope& scope, const uiMetrics& m, QWidget* over);
  QWidget* renderSettingsTransferSection(reactive::Scope& scope, const uiMetrics& m);
  QWidget* renderSettingsSystemSection(reactive::Scope& scope, const uiMetrics& m);  // or null
  QWidget* renderHotKeyRow(reactive::Scope& scope, const uiMetrics& m);
  QWidget* renderSettingsNetworkSection(reactive::Scope& scope, const uiMetrics& m);
  QWidget* settingsToggleRow(reactive::Scope& scope, const uiMetrics& m, const std::string& testID,
                             std::function<std::string()> labelFn, std::function<bool()> checkedFn,
                             std::function<void(bool)> onChange);
  QWidget* infoKVRow(reactive::Scope& scope, const uiMetrics& m, const std::string& label,
                     const std::string& value);

  // A toast from the core, shown at the bottom of every surface on screen.
  void showToast(platform::ToastTone tone, const std::string& title,
                 const std::string& description);

  tessApp& app() const { return *m_app; }
  ThemeHost& host() const { return m_host; }

 private:
  bool desktop() const;
  bool onPlatform(osKind os) const;
  // A switch row for one boolean preference.
  QWidget* prefToggleRow(reactive::Scope& scope, const uiMetrics& m, const char* testID,
                         std::string (*label)(const locales::LocaleScope&), bool prefs::*field);
  QWidget* sectionFrame(const uiMetrics& m, const std::string& title, float gap, QWidget*& box);

  std::shared_ptr<tessApp> m_app;
  ThemeHost& m_host;
  viewOptions m_options;
  uiEnvironment m_env;
  std::vector<QPointer<ToastHost>> m_toastHosts;
};

}  // namespace tessivo::ui
