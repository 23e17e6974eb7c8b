// The main surface: its root, the top bar with the peer chips, the banners, the paste
// chord, file drops and the tray icon view; and the dynamic region everything rebuilds
// through.
#include <QApplication>
#include <QBoxLayout>
#include <QDragEnterEvent>
#include <QMimeData>
#include <QPainter>
#include <QShortcut>
#include <QTimer>
#include <QUrl>
#include <cmath>
#include <utility>

#include "app/app.hpp"
#include "locales/catalog_gen.hpp"
#include "store/format.hpp"
#include "ui/kit/focus.hpp"
#include "ui/kit/sheet.hpp"
#include "ui/kit/toast.hpp"
#include "ui/view_parts.hpp"
#include "ui/views.hpp"

namespace tessivo::ui {

namespace {

constexpr Rgba kOnlineDot = 0x28CD41FF;
constexpr Rgba kSearchingDot = 0xFF9F0AFF;

void selectionHaptic(tessApp& a) { a.haptic(platform::HapticKind::selection); }

ToastTone toneOf(platform::ToastTone t) {
  switch (t) {
    case platform::ToastTone::success:
      return ToastTone::Success;
    case platform::ToastTone::warning:
      return ToastTone::Warning;
    case platform::ToastTone::error:
      return ToastTone::Error;
    case platform::ToastTone::info:
      break;
  }
  return ToastTone::Info;
}

int px(float points) { return int(std::lround(points)); }

// A widget that only lays out: w followed by a stretch, so w keeps its natural width.
QWidget* leftAligned(QWidget* w) {
  auto* holder = new QWidget;
  auto* row = rowLayout(holder, 0);
  row->addWidget(w);
  row->addStretch(1);
  return holder;
}

}  // namespace

// ---- Region

Region::Region(reactive::Scope& owner, Build build, Key key, QWidget* parent)
    : QWidget(parent), m_build(std::move(build)), m_key(std::move(key)) {
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);
  QPointer<Region> self(this);
  owner.onDispose([self] {
    if (self) self->end();
  });
  m_effect = reactive::Effect([this] {
    if (!m_key) {
      rebuild();
      return;
    }
    const int k = m_key();
    if (m_lastKey == k) return;
    m_lastKey = k;
    reactive::untrack([this] { rebuild(); });
  });
}

Region::~Region() { end(); }

void Region::end() {
  m_effect.dispose();
  m_inner.dispose();
}

void Region::rebuild() {
  QString focusId;
  bool hadFocus = false;
  if (QWidget* f = QApplication::focusWidget(); m_content && f && m_content->isAncestorOf(f)) {
    focusId = f->objectName();
    hadFocus = true;
  }
  // Hiding the focused widget (or this region round it) would let Qt pass focus on as if
  // Tab were pressed, which reads as keyboard use; hand it to the nearest holder above
  // first, saying no more than that it moved.
  const auto handOff = [this] {
    QWidget* holder = parentWidget();
    while (holder && !holder->isWindow() && holder->focusPolicy() == Qt::NoFocus) {
      holder = holder->parentWidget();
    }
    if (holder) holder->setFocus(Qt::OtherFocusReason);
  };
  m_inner.dispose();
  QWidget* next = m_build(m_inner);
  QWidget* old = std::exchange(m_content, next);
  if (next) {
    layout()->addWidget(next);
    next->show();
  }
  QWidget* same = nullptr;
  if (next && !focusId.isEmpty()) {
    same = next->objectName() == focusId ? next : next->findChild<QWidget*>(focusId);
    if (same && !(same->focusPolicy() & Qt::TabFocus)) same = nullptr;
  }
  if (hadFocus && !same) handOff();
  setVisible(next != nullptr);
  if (same && same->isVisible()) same->setFocus(Qt::OtherFocusReason);
  if (old && old->isAncestorOf(QApplication::focusWidget())) handOff();
  if (old) {
    // Later, not now: the old content may be inside the handler that caused this.
    layout()->removeWidget(old);
    old->hide();
    old->deleteLater();
  }
}

// ---- Pieces

ImageView::ImageView(std::function<QImage()> source, float size, QWidget* parent)
    : QWidget(parent), m_source(std::move(source)), m_size(size) {
  setFixedSize(int(size), int(size));
  refresh();
}

void ImageView::refresh() {
  m_image = m_source();
  update();
}

QSize ImageView::sizeHint() const { return QSize(int(m_size), int(m_size)); }

void ImageView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.setRenderHint(QPainter::Antialiasing);
  // Scaled once to the device pixels, so a 160 px logo stays sharp at 40 points.
  const qreal dpr = devicePixelRatioF();
  const QSize want = (QSizeF(size()) * dpr).toSize();
  QImage scaled = m_image.scaled(want, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  scaled.setDevicePixelRatio(dpr);
  const QSizeF shown = QSizeF(scaled.size()) / dpr;
  p.drawImage(QPointF((width() - shown.width()) / 2, (height() - shown.height()) / 2), scaled);
}

SurfaceRoot::SurfaceRoot(ThemeHost& host, tessApp& app)
    : Box(host, {.fill = Role::Background}), dragOver(false, reactive::byValue), m_app(app) {
  setAcceptDrops(true);
  // A click on anything that takes no focus itself (the drop zone, the bare surface) moves
  // focus here, out of the text field, so that the paste chord sends the clipboard.
  setFocusPolicy(Qt::ClickFocus);
  setProperty("tessOwnFocusRing", true);  // a ring round the whole surface says nothing
}

SurfaceRoot::~SurfaceRoot() { scope.dispose(); }

namespace {
// Files from other applications; a feed row dragged out and back is no new send.
bool acceptable(const QDropEvent* e) { return !e->source() && e->mimeData()->hasUrls(); }
}  // namespace

void SurfaceRoot::dragEnterEvent(QDragEnterEvent* e) {
  if (!acceptable(e)) {
    e->ignore();
    return;
  }
  e->acceptProposedAction();
  dragOver.set(true);
}

void SurfaceRoot::dragMoveEvent(QDragMoveEvent* e) {
  if (acceptable(e)) e->acceptProposedAction();
}

void SurfaceRoot::dragLeaveEvent(QDragLeaveEvent*) { dragOver.set(false); }

void SurfaceRoot::dropEvent(QDropEvent* e) {
  dragOver.set(false);
  if (!acceptable(e)) return;
  e->acceptProposedAction();
  std::vector<std::string> uris;
  for (const QUrl& u : e->mimeData()->urls()) {
    uris.push_back(u.toString(QUrl::FullyEncoded).toStdString());
  }
  m_app.dropURIsAndSend(uris, false);
}

bool SurfaceRoot::focusNextPrevChild(bool next) { return focusNextTabStop(this, next); }

IconButton* roundIconButton(ThemeHost& host, const QString& id, Icon icon, const QString& label) {
  return new IconButton(host, id, icon, label, 32, 15, IconButton::Fill::Inset);
}

IconButton* plainIconButton(ThemeHost& host, const QString& id, Icon icon, const QString& label,
                            float edge) {
  return new IconButton(host, id, icon, label, edge, 16, IconButton::Fill::None);
}

void bindText(reactive::Scope& scope, Text* w, std::function<std::string()> fn) {
  scope.effect([w, fn = std::move(fn)] { w->setText(qs(fn())); });
}

// ---- The views

tessViews::tessViews(std::shared_ptr<tessApp> app, ThemeHost& host, viewOptions options)
    : m_app(std::move(app)),
      m_host(host),
      m_options(std::move(options)),
      m_env(m_options.environment.value_or(currentEnvironment())) {
  host.setLanguage(qs(locales::matchLanguage(m_app->words().preferredLanguage())));
}

tessViews::~tessViews() = default;

bool tessViews::desktop() const { return m_app->platform().system.desktopAvailable(); }

bool tessViews::onPlatform(osKind os) const { return m_app->os() == os; }

uiMetrics tessViews::metrics(bool compact) const { return metricsFor(m_env, compact); }

QWidget* tessViews::renderSurface(bool compact) {
  tessApp& a = *m_app;
  const uiMetrics m = metrics(compact);
  auto* root = new SurfaceRoot(m_host, a);
  setElementId(root, QStringLiteral("tessivo-root"));
  reactive::Scope& scope = root->scope;

  auto* paste = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_V), root);
  paste->setContext(Qt::WidgetWithChildrenShortcut);
  QObject::connect(paste, &QShortcut::activated, root, [&a] { a.clipboard.manualPushClipboard(); });
  // The open sheet covers the surface the chord belongs to.
  scope.effect([&a, paste] { paste->setEnabled(!a.settingsOpen.get()); });

  // No safe-area insets on the desktop; the touch build adds them to the padding. The
  // feed reaches into the right padding with its gutter; everything else keeps it.
  auto* col = columnLayout(root, 12, m.pad, m.pad);
  col->setContentsMargins(px(m.pad), px(m.pad), px(m.pad - kFeedGutter), px(m.pad));
  auto* upper = new QWidget;
  auto* top = columnLayout(upper, 12);
  top->setContentsMargins(0, 0, px(kFeedGutter), 0);
  top->addWidget(renderPermissionBanner(scope, m));
  QWidget* bar = renderTopBar(scope, m);
  top->addWidget(bar);
  top->addWidget(renderTrustBanner(scope, m));
  top->addWidget(renderPausedBanner(scope, m));
  top->addWidget(renderHero(scope, m, root->dragOver));
  top->addWidget(renderQuickComposer(scope, m));
  col->addWidget(upper);
  col->addWidget(renderRecentFeed(scope, m), 1);
  renderSettingsSheet(scope, m, root)->keepBelow(bar);

  auto* toasts = new ToastHost(m_host, root);
  m_toastHosts.emplace_back(toasts);
  return root;
}

void tessViews::showToast(platform::ToastTone tone, const std::string& title,
                          const std::string& description) {
  std::erase_if(m_toastHosts, [](const QPointer<ToastHost>& h) { return h.isNull(); });
  QString text = qs(title);
  if (!description.empty()) text += QLatin1Char('\n') + qs(description);
  for (const auto& h : m_toastHosts) {
    if (h->window()->isVisible()) h->show(toneOf(tone), text);
  }
}

// ---- Top bar and chips

QWidget* tessViews::renderTopBar(reactive::Scope& scope, const uiMetrics& m) {
  tessApp& a = *m_app;
  auto* bar = new QWidget;
  auto* row = rowLayout(bar, 8);
  // The chip strip takes the room the settings button leaves, and scrolls.
  auto* strip = new QWidget;
  strip->setMinimumWidth(0);
  columnLayout(strip, 0)->addWidget(renderMeshBar(scope, m));
  row->addWidget(strip, 1, Qt::AlignVCenter);
  auto* settings = new IconButton(m_host, QStringLiteral("btn-settings"), Icon::Settings,
                                  qs(locales::SettingsTitle(a.words())), m.iconBtnSz,
                                  m.touch ? 20 : 16, IconButton::Fill::Raised);
  QObject::connect(settings, &QAbstractButton::clicked, settings, [&a] {
    selectionHaptic(a);
    a.settingsOpen.set(true);
  });
  row->addWidget(settings, 0, Qt::AlignVCenter);
  return bar;
}

QWidget* tessViews::peerPill(reactive::Scope&, const uiMetrics& m, const std::string& testID,
                             const std::string& label, bool selected,
                             std::function<void()> onPress) {
  auto* chip = new Chip(m_host, m, qs(testID), qs(label), selected, kOnlineDot);
  QObject::connect(chip, &QAbstractButton::clicked, chip, [onPress = std::move(onPress)] {
    if (onPress) onPress();
  });
  return chip;
}

namespace {

// The question at the end of a prompt ("Trust it?", "是否信任？") never breaks inside:
// Chinese may break between any two characters, which left "任？" alone on a line. Its
// spaces turn unbreakable and word joiners bind its characters; the prompt still breaks
// before it.
QString keepQuestionWhole(const QString& prompt) {
  qsizetype start = 0;
  for (QChar stop : {QChar(u'，'), QChar(u'。'), QChar(u'.'), QChar(u',')})
    start = std::max(start, prompt.lastIndexOf(stop) + 1);
  while (start < prompt.size() && prompt.at(start).isSpace()) ++start;
  QString out = prompt.left(start);
  const QString question = prompt.mid(start);
  for (qsizetype i = 0; i < question.size(); ++i) {
    const QChar c = question.at(i);
    if (i > 0 && c != QLatin1Char(' ') && question.at(i - 1) != QLatin1Char(' '))
      out += QChar(0x2060);
    out += c == QLatin1Char(' ') ? QChar(0x00A0) : c;
  }
  return out;
}

// The mark of a device that is not trusted yet, at the end of its chip.
QWidget* newDeviceBadge(ThemeHost& host, const QString& text) {
  auto* badge = new Box(host, {.fill = Role::Selection, .radius = 999});
  badge->setObjectName(QStringLiteral("badge-new"));
  auto* row = rowLayout(badge, 3, 1, 6);
  row->addWidget(new IconView(host, Icon::ShieldQuestion, 12, Role::AccentText), 0,
                 Qt::AlignVCenter);
  row->addWidget(new Text(host, text, {.size = 12, .weight = 600, .color = Role::AccentText}), 0,
                 Qt::AlignVCenter);
  return badge;
}

// The mark of a peer that dropped what this device sent: it has not trusted this device
// or has paused incoming content. Read after the alias: "Studio  has not trusted ...".
QWidget* refusedBadge(ThemeHost& host, const QString& text) {
  auto* badge = new Box(host, {.fill = Role::Inset, .radius = 999});
  badge->setObjectName(QStringLiteral("badge-refused"));
  auto* row = rowLayout(badge, 3, 1, 6);
  row->addWidget(new IconView(host, Icon::ShieldQuestion, 11, Role::Warning), 0, Qt::AlignVCenter);
  row->addWidget(new Text(host, text, {.size = 11, .weight = 600, .color = Role::Warning}), 0,
                 Qt::AlignVCenter);
  return badge;
}

}  // namespace

QWidget* tessViews::renderMeshBar(reactive::Scope& scope, const uiMetrics& m) {
  tessApp& a = *m_app;
  // Chips: made again on every change of the peers, the selection or the trust list,
  // inside a strip that stays, so the strip keeps its scroll position.
  auto chips = [this, &a, m](reactive::Scope& s) -> QWidget* {
    const auto& list = a.peers.get();
    const auto trusted = a.trust.trustedPeers();
    const std::string& sel = a.selectedHex.get();
    const auto& refused = a.refusedBy.get();
    auto* w = new QWidget;
    auto* row = rowLayout(w, 6);
    if (trusted.size() >= 2) {
      row->addWidget(peerPill(s, m, "peer-all",
                              locales::AllPeersChip(a.words(), std::to_string(trusted.size())),
                              sel.empty(), [&a] {
                                selectionHaptic(a);
                                a.selectedHex.set("");
                              }));
    }
    for (const auto& p : list) {
      const std::string hex = p.ID.Hex();
      const bool ok = a.trust.isTrusted(hex);
      const bool selected = ok && (trusted.size() == 1 || hex == sel);
      auto* chip = peerPill(s, m, "peer-" + hex, shownName(p.Alias), selected, [&a, hex, ok] {
        selectionHaptic(a);
        if (ok) {
          a.selectedHex.set(hex);
        } else {
          a.trust.promptTrust(hex);
        }
      });
      if (!ok) {
        const QString badge = qs(locales::NewDeviceBadge(a.words()));
        chip->layout()->addWidget(newDeviceBadge(m_host, badge));
        chip->setAccessibleDescription(badge);
      } else if (auto r = refused.find(hex); r != refused.end()) {
        const QString badge =
            qs(r->second == peerRefusal::notTrusted ? locales::PeerNotTrustedBadge(a.words())
                                                    : locales::PeerPausedBadge(a.words()));
        chip->layout()->addWidget(refusedBadge(m_host, badge));
        chip->setAccessibleDescription(
            qs(r->second == peerRefusal::notTrusted
                   ? locales::PeerNotTrusted(a.words(), shownName(p.Alias))
                   : locales::PeerPaused(a.words(), shownName(p.Alias))));
        chip->setToolTip(chip->accessibleDescription());
      }
      row->addWidget(chip);
    }
    return w;
  };
  return new Region(
      scope,
      [this, &a, m, chips](reactive::Scope& s) -> QWidget* {
        if (a.peers.peek().empty()) {
          auto* capsule = new Box(m_host, {.fill = Role::Surface, .radius = 999});
          setElementId(capsule, QStringLiteral("mesh-searching"));
          auto* row = rowLayout(capsule, 8, m.pillPadV, m.pillPadH);
          row->addWidget(new Dot(m_host, 8, kSearchingDot), 0, Qt::AlignVCenter);
          const QString text = qs(locales::SearchingPeers(a.words()));
          row->addWidget(new Text(m_host, text,
                                  {.size = m.bodySize, .color = Role::MutedText, .shrink = true}),
                         1, Qt::AlignVCenter);
          capsule->setAccessibleName(text);
          return leftAligned(capsule);
        }
        auto* strip = new ScrollView(m_host, Qt::Horizontal);
        strip->setObjectName(QStringLiteral("mesh-strip"));
        auto* row = rowLayout(strip->content(), 0);
        row->addWidget(new Region(s, chips));
        row->addStretch(1);
        return strip;
      },
      [&a] { return a.peers.get().empty() ? 0 : 1; });
}

// ---- Banners

namespace {

// An inset row: icon (optional), text that takes the room, and what follows it.
Box* insetBanner(ThemeHost& host, const QString& id, float radius, float padV,
                 const QString& text) {
  auto* banner = new Box(host, {.fill = Role::Inset, .radius = radius});
  banner->setObjectName(id);
  banner->setAccessibleName(text);
  rowLayout(banner, 8, padV, 12);
  return banner;
}

}  // namespace

QWidget* tessViews::renderPermissionBanner(reactive::Scope& scope, const uiMetrics& m) {
  tessApp& a = *m_app;
  return new Region(scope, [this, &a, m](reactive::Scope&) -> QWidget* {
    std::string id, page, text;
    if (a.localNetDenied.get()) {
      id = "banner-local-net";
      page = platform::kPermLocalNetwork;
      text = locales::PermLocalNetDenied(a.words());
    } else if (onPlatform(osKind::android) && a.prefs.get().KeepRunning && a.notifDenied.get()) {
      id = "banner-notif";
      page = platform::kPermNotifications;
      text = locales::PermNotifDenied(a.words());
    } else {
      return nullptr;
    }
    auto* banner = insetBanner(m_host, qs(id), 12, 8, qs(text));
    auto* row = static_cast<QBoxLayout*>(banner->layout());
    row->addWidget(new Text(m_host, qs(text), {.size = m.subSize, .maxLines = 2}), 1);
    auto* open = new Button(m_host, m, QStringLiteral("btn-open-permission"), Button::Kind::Neutral,
                            Button::Size::Small, qs(locales::PermOpenSettingsBtn(a.words())));
    QObject::connect(open, &QAbstractButton::clicked, open, [this, page] {
      if (m_options.openPermissionSettings) m_options.openPermissionSettings(page);
    });
    row->addWidget(open, 0, Qt::AlignVCenter);
    return banner;
  });
}

QWidget* tessViews::renderPausedBanner(reactive::Scope& scope, const uiMetrics& m) {
  tessApp& a = *m_app;
  return new Region(scope, [this, &a, m](reactive::Scope&) -> QWidget* {
    if (a.prefs.get().AutoAccept) return nullptr;
    const QString text = qs(locales::ReceivePausedSub(a.words()));
    auto* banner = insetBanner(m_host, QStringLiteral("banner-receive-paused"), 10, 7, text);
    auto* row = static_cast<QBoxLayout*>(banner->layout());
    row->addWidget(new IconView(m_host, Icon::Pause, 14, Role::MutedText), 0, Qt::AlignVCenter);
    row->addWidget(
        new Text(m_host, text, {.size = m.subSize, .color = Role::MutedText, .shrink = true}), 1,
        Qt::AlignVCenter);
    return banner;
  });
}

QWidget* tessViews::renderTrustBanner(reactive::Scope& scope, const uiMetrics& m) {
  tessApp& a = *m_app;
  // Built again only when another question comes first: a banner that stays keeps its
  // buttons armed, and one that is new is a banner the user has not read yet.
  auto front = std::make_shared<std::pair<std::string, int>>();
  auto key = [&a, front] {
    const auto& asks = a.trustPrompts.get();
    const std::string hex = asks.empty() ? std::string() : asks.front().hex;
    if (hex != front->first) {
      front->first = hex;
      ++front->second;
    }
    return front->second;
  };
  auto build = [this, &a, m](reactive::Scope& s) -> QWidget* {
    const auto& asks = a.trustPrompts.peek();
    if (asks.empty()) return nullptr;
    const trustAsk ask = asks.front();
    const QString hex = qs(ask.hex);
    const QString name = qs(shownName(ask.alias));
    const QString question = qs(locales::TrustPrompt(a.words()));
    const QString code = qs(locales::SafetyCodeLine(a.words(), ask.safetyCode));
    auto* banner = new Box(m_host, {.fill = Role::Inset, .radius = 12});
    banner->setObjectName(QStringLiteral("banner-trust-") + hex);
    banner->setAccessibleName(name + QLatin1Char('\n') + question + QLatin1Char('\n') + code);
    auto* row = rowLayout(banner, 10, 10, 12);
    row->addWidget(new IconView(m_host, Icon::ShieldQuestion, 18, Role::Accent), 0, Qt::AlignTop);
    auto* col = new QVBoxLayout;
    col->setSpacing(2);
    row->addLayout(col, 1);
    // The name alone on its line, the code on its own: what the peer wrote never runs
    // into the words or the code of this device.
    auto* alias = new Text(m_host, name, {.size = m.subSize, .weight = 600, .shrink = true});
    alias->setObjectName(QStringLiteral("trust-alias"));
    col->addWidget(alias);
    auto* prompt =
        new Text(m_host, keepQuestionWhole(question), {.size = m.subSize, .maxLines = 2});
    prompt->setObjectName(QStringLiteral("trust-question"));
    col->addWidget(prompt);
    auto* codeLine = new Text(m_host, code, {.size = m.subSize, .weight = 500, .shrink = true});
    codeLine->setObjectName(QStringLiteral("trust-code"));
    col->addWidget(codeLine);
    auto* namesake = new Text(m_host, qs(locales::TrustSameName(a.words())),
                              {.size = m.subSize, .color = Role::Danger, .maxLines = 2});
    namesake->setObjectName(QStringLiteral("trust-same-name"));
    col->addWidget(namesake);
    s.effect(
        [&a, namesake, ask] { namesake->setVisible(a.trust.trustedNamesake(ask.alias, ask.hex)); });
    auto* more =
        new Text(m_host, {}, {.size = m.subSize, .color = Role::MutedText, .shrink = true});
    more->setObjectName(QStringLiteral("trust-more"));
    col->addWidget(more);
    s.effect([&a, more] {
      const int n = a.trustWaiting.get();
      more->setText(qs(n == 1 ? locales::OneMoreTrustAsk(a.words())
                              : locales::MoreTrustAsks(a.words(), std::to_string(n))));
      more->setVisible(n > 0);
    });
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch(1);
    auto* later = new Button(m_host, m, QStringLiteral("btn-not-now-") + hex, Button::Kind::Neutral,
                             Button::Size::Small, qs(locales::NotNowAction(a.words())));
    auto* trust =
        new Button(m_host, m, QStringLiteral("btn-trust-") + hex, Button::Kind::Primary,
                   Button::Size::Small, qs(locales::TrustAction(a.words())), Icon::ShieldCheck);
    QObject::connect(later, &QAbstractButton::clicked, later,
                     [&a, h = ask.hex] { a.trust.dismissTrustPrompt(h); });
    QObject::connect(trust, &QAbstractButton::clicked, trust,
                     [&a, h = ask.hex] { a.trust.trustDevice(h); });
    // A click meant for the banner before (a double click, a click as it changed) must
    // not answer this one: the buttons wait a moment before they take one.
    if (m_options.trustBannerArm > std::chrono::milliseconds::zero()) {
      later->setEnabled(false);
      trust->setEnabled(false);
      QTimer::singleShot(m_options.trustBannerArm, banner, [later, trust] {
        later->setEnabled(true);
        trust->setEnabled(true);
      });
    }
    buttons->addWidget(later);
    buttons->addWidget(trust);
    col->addSpacing(6);
    col->addLayout(buttons);
    return banner;
  };
  return new Region(scope, build, key);
}

// ---- Tray icon

TrayIconView::TrayIconView(ThemeHost& host, QWidget* parent) : QWidget(parent), m_host(host) {
  setObjectName(QStringLiteral("tray-icon"));
  auto* row = rowLayout(this, 4);
  row->setAlignment(Qt::AlignCenter);
  auto* image = new ImageView([&host] { return trayImage(host.appearance()); }, 18, this);
  m_dot = new Dot(host, 6, kSearchingDot, this);
  m_dot->setObjectName(QStringLiteral("tray-dot"));
  row->addWidget(image, 0, Qt::AlignVCenter);
  row->addWidget(m_dot, 0, Qt::AlignVCenter);
  connect(&host, &ThemeHost::changed, this, [this, image] {
    image->refresh();
    emit changed();
  });
}

QColor TrayIconView::dotColor() const { return m_host.color(m_dot->color()); }

TrayIconView* tessViews::renderTrayIcon(reactive::Scope& scope) {
  tessApp& a = *m_app;
  auto* view = new TrayIconView(m_host);
  view->setFixedWidth(38);
  QPointer<TrayIconView> guard(view);
  scope.effect([&a, guard] {
    // Green only when something can be sent: a device not trusted yet takes nothing.
    const bool online = !a.trust.trustedPeers().empty();
    if (!guard) return;
    guard->m_dot->setColor(online ? kOnlineDot : kSearchingDot);
    emit guard->changed();
  });
  return view;
}

}  // namespace tessivo::ui
