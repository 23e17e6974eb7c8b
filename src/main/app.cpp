#include "main/app.hpp"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include "app/app.hpp"
#include "desktop/clipboard.hpp"
#include "desktop/hotkey.hpp"
#include "desktop/log.hpp"
#include "desktop/notifier.hpp"
#include "desktop/panel_appearance.hpp"
#include "desktop/qt_platform.hpp"
#include "desktop/single_instance.hpp"
#include "locales/catalog_gen.hpp"
#include "main/panel.hpp"
#include "main/placement.hpp"
#include "ui/brand_host.hpp"
#include "ui/brand_icons.hpp"
#include "ui/kit/focus.hpp"
#include "ui/views.hpp"

namespace tessivo::desktop {
namespace {

constexpr QSize kWindowSize{430, 540};
constexpr QSize kWindowMin{360, 440};

QString text(const std::string& s) { return QString::fromStdString(s); }

// The main window hides when closed: the program lives on behind its tray icon, and the
// next open shows this same window again.
class windowHost final : public QWidget {
 public:
  windowHost() {
    setObjectName("main");
    setWindowRole(objectName());
    resize(kWindowSize);
    setMinimumSize(kWindowMin);
  }

 protected:
  void closeEvent(QCloseEvent* e) override {
    e->ignore();
    hide();
  }
};

// Sizes and places the main window inside its screen's work area: at a large scale the
// window's size in points can exceed the screen. The first time it is centred; later it
// keeps the user's size and place as far as they fit (the screen may have changed).
void fitToScreen(QWidget& w) {
  QScreen* screen = w.screen() ? w.screen() : QGuiApplication::primaryScreen();
  if (!screen) return;
  const bool placed = w.property("tessPlaced").toBool();
  const QRect outer = w.frameGeometry(), inner = w.geometry();
  const QMargins frame =
      placed ? QMargins(inner.left() - outer.left(), inner.top() - outer.top(),
                        outer.right() - inner.right(), outer.bottom() - inner.bottom())
             : QMargins();
  const windowFit fit = fitWindow(placed ? w.size() : kWindowSize, kWindowMin, frame,
                                  placed ? std::optional(inner.topLeft()) : std::nullopt,
                                  screen->availableGeometry());
  w.setMinimumSize(fit.minimum);
  w.resize(fit.geometry.size());
  w.move(fit.geometry.topLeft() - QPoint(frame.left(), frame.top()));
  w.setProperty("tessPlaced", true);
}

// The surface fills the window; the window takes the theme's palette and focus rings.
void fill(QWidget* window, QWidget* surface, ui::ThemeHost& host) {
  auto* lay = new QVBoxLayout(window);
  lay->setContentsMargins(0, 0, 0, 0);
  lay->addWidget(surface);
  host.track(window);
  ui::FocusRings::install(window, host);
}

// The tray icon view in one square image: the artwork for the panel's colour (where the
// desktop tells it, else the apps' appearance) with the status dot of the view. 16 to 32
// are the Windows tray's sizes at 100 % to 200 %, 22 and 44 the XEmbed and StatusNotifier
// ones.
QIcon trayIcon(const ui::TrayIconView& view, const PanelAppearance& panel) {
  const ui::Appearance a = panel.dark()
                               ? (*panel.dark() ? ui::Appearance::Dark : ui::Appearance::Light)
                               : view.appearance();
  QIcon icon;
  for (int px : {16, 20, 22, 24, 32, 44, 88})
    icon.addPixmap(QPixmap::fromImage(ui::trayIconImage(a, view.dotColor(), px)));
  return icon;
}

}  // namespace

App::App(std::shared_ptr<tessApp> core, QtPlatform& platform, SingleInstance& instance,
         AppOptions opts)
    : m_core(std::move(core)),
      m_platform(platform),
      m_opts(opts),
      m_host(std::make_unique<ui::ThemeHost>(ui::brandTheme())),
      m_views(std::make_unique<ui::tessViews>(m_core, *m_host)) {
  QApplication::setQuitOnLastWindowClosed(false);
  m_platform.setToastSink(
      [this](platform::ToastTone tone, const std::string& title, const std::string& description) {
        m_views->showToast(tone, title, description);
      });

  m_panel = std::make_unique<trayPanel>(*m_host, m_views->renderSurface(true));
  m_host->track(m_panel.get());
  ui::FocusRings::install(m_panel.get(), *m_host);

  buildTray();

  m_hotkey = std::make_unique<GlobalHotKey>();
  connect(m_hotkey.get(), &GlobalHotKey::activated, this, &App::togglePanel);
  // The shortcut the preferences name, grabbed again when the user picks another; the
  // settings show whether it is held (a failure is also logged, and the program runs
  // on without it).
  auto grabbed = std::make_shared<std::string>();
  m_scope.effect([this, grabbed] {
    const std::string combo = m_core->chosenHotKey();
    if (combo == *grabbed) return;
    *grabbed = combo;
    const bool active = static_cast<bool>(m_hotkey->grab(QString::fromStdString(combo)));
    m_core->hotKey.set({.combo = combo, .tried = true, .active = active});
  });

  connect(&instance, &SingleInstance::reopenRequested, this, &App::openMainWindow);
  connect(&instance, &SingleInstance::filesOpened, this, [this](const QStringList& paths) {
    std::vector<std::string> list;
    for (const QString& p : paths) list.push_back(p.toStdString());
    m_core->openPaths(list);
  });

  // A copy elsewhere is looked at now rather than at the next poll; several reports of
  // one copy make one look, and the look goes through the core's clipboard guard.
  connect(&m_platform.clipboard(), &DesktopClipboard::changed, this, [this] {
    if (m_pollQueued) return;
    m_pollQueued = true;
    QTimer::singleShot(0, this, [this] {
      m_pollQueued = false;
      if (!m_quitting) m_core->clipboard.pollClipboardOnce();
    });
  });

  if (!m_opts.launchedAtLogin) openMainWindow();
}

App::~App() {
  m_scope.dispose();
  m_platform.setToastSink({});
  delete m_window.data();  // before the views it was made by
}

QWidget* App::panel() const { return m_panel.get(); }
QWidget* App::mainWindow() const { return m_window.data(); }

void App::buildTray() {
  const auto& words = m_core->words();
  m_menu = std::make_unique<QMenu>();
  m_menu->setObjectName("tray-menu");
  m_menu->setWindowRole(m_menu->objectName());
  auto* open = m_menu->addAction(text(locales::OpenWindowMenu(words)), this, &App::openMainWindow);
  open->setObjectName("menu-open-window");
  auto* folder = m_menu->addAction(text(locales::OpenFolderMenu(words)), this,
                                   [this] { m_core->shelf.openReceiveFolder(); });
  folder->setObjectName("menu-open-folder");
  m_menu->addSeparator();
  auto* quitAction = m_menu->addAction(text(locales::QuitMenu(words)), this, &App::quit);
  quitAction->setObjectName("menu-quit");
  quitAction->setMenuRole(QAction::QuitRole);

  m_tray = std::make_unique<QSystemTrayIcon>();
  m_tray->setToolTip(text(locales::AppName(words)));
  m_tray->setContextMenu(m_menu.get());
  connect(m_tray.get(), &QSystemTrayIcon::activated, this,
          [this](QSystemTrayIcon::ActivationReason r) {
            if (r == QSystemTrayIcon::Trigger) togglePanel();
          });
  if (!QSystemTrayIcon::isSystemTrayAvailable()) {
    logOnce("tray", "no tray host: the tray icon shows once one starts; alt+space opens the panel");
  }
  m_trayView.reset(m_views->renderTrayIcon(m_scope));
  connect(m_trayView.get(), &ui::TrayIconView::changed, this, &App::refreshTrayIcon);
  m_panelLook = std::make_unique<PanelAppearance>();
  connect(m_panelLook.get(), &PanelAppearance::changed, this, &App::refreshTrayIcon);
  refreshTrayIcon();
  m_tray->show();
  // Windows shows notifications through the tray icon; elsewhere this keeps D-Bus.
  m_platform.setNotifier(makeSystemNotifier(m_tray.get()));
}

void App::refreshTrayIcon() {
  if (m_tray && m_trayView && m_panelLook) m_tray->setIcon(trayIcon(*m_trayView, *m_panelLook));
}

void App::openMainWindow() {
  if (m_quitting) return;
  if (!m_window) {
    auto* w = new windowHost;
    w->setWindowTitle(text(locales::AppName(m_core->words())));
    w->setWindowIcon(ui::applicationIcon());
    fill(w, m_views->renderSurface(false), *m_host);
    m_window = w;
    m_platform.setDialogParent(w);
  }
  fitToScreen(*m_window);
  m_window->show();
  m_window->raise();
  m_window->activateWindow();
}

void App::togglePanel() {
  if (m_quitting) return;
  if (!m_panel->isVisible()) m_panel->setFloating(panelnative::windowsComposited());
  const QRect icon = m_tray->geometry();
  QScreen* screen = icon.isValid() ? QGuiApplication::screenAt(icon.center()) : nullptr;
  if (!screen) screen = QGuiApplication::primaryScreen();
  m_panel->toggle(placePanelCard(icon, trayPanel::kCardSize, screen->availableGeometry()));
}

void App::quit() {
  if (m_quitting) return;
  m_quitting = true;
  // The node stops first (on a task of its own), so that the peers see the session end
  // at once: hiding a window can take a while (Wine without a window manager waits 2 s
  // for each one to be withdrawn).
  m_platform.runExitHandlers([] { QCoreApplication::quit(); }, m_opts.exitTimeout);
  m_panel->hide();
  if (m_window) m_window->hide();
  m_tray->hide();
}

}  // namespace tessivo::desktop
