// The hero (the desktop drop zone or the touch tiles), the transfer in flight and the
// quick composer.
#include <QBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <memory>

#include "app/app.hpp"
#include "locales/catalog_gen.hpp"
#include "store/format.hpp"
#include "tess/utf8.hpp"
#include "ui/view_parts.hpp"
#include "ui/views.hpp"

namespace tessivo::ui {

namespace {

// One of the three touch tiles. The primary tile keeps its white icon and label when
// disabled; its accent fill fades to 40 % of its alpha instead.
class ActionTile final : public Pressable {
 public:
  // The colours and the enabled state are fixed here; renderMobileActions makes new tiles when the
  // state changes.
  ActionTile(ThemeHost& host, const QString& id, Icon icon, const QString& label, bool primary,
             bool disabled)
      : Pressable(host, id, label, {.radius = 14}), m_primary(primary) {
    setEnabled(!disabled);
    auto* col = columnLayout(this, 6, 12, 8);
    col->setAlignment(Qt::AlignCenter);
    const Ink fg = primary    ? Ink(Rgba(0xFFFFFFFF))
                   : disabled ? Ink(Role::MutedText)
                              : Ink(Role::Accent);
    const Ink labelInk = primary    ? Ink(Rgba(0xFFFFFFFF))
                         : disabled ? Ink(Role::MutedText)
                                    : Ink(Role::Text);
    col->addWidget(new IconView(host, icon, 20, fg, this), 0, Qt::AlignHCenter);
    col->addWidget(new Text(host, label,
                            {.size = 13,
                             .weight = 600,
                             .color = labelInk,
                             .align = Qt::AlignCenter,
                             .shrink = true},
                            this),
                   0, Qt::AlignHCenter);
    // Flex basis 0: the three tiles share the row's width equally.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  }

 protected:
  void paintEvent(QPaintEvent* e) override {
    const Palette& pal = host().palette();
    Rgba fill;
    if (m_primary) {
      // Alpha is the lowest byte of an Rgba. The mask keeps the three colour bytes, and adding 0.5
      // rounds the scaled alpha: 255 becomes 102.
      fill = isEnabled() ? pal.accent
                         : (pal.accent & 0xFFFFFF00u) |
                               Rgba(std::uint32_t(float(alphaOf(pal.accent)) * 0.4f + 0.5f));
    } else {
      fill = isEnabled() ? pal.surface : pal.inset;
    }
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 14, 14);
    p.fillPath(path, toQColor(fill));
    // Only one painter may be active on a widget, so this one ends before the base class paints.
    p.end();
    Pressable::paintEvent(e);  // hover and pressed over the fill
  }

 private:
  bool m_primary;
};

// The count appears only for a send of two or more files: Index 2 of Total 5 names both numbers,
// while a Total of 0 or 1 gives the plain sending text. Incoming files never show a count.
QString progressCaption(const locales::LocaleScope& w, const activeProgress& p) {
  const std::string pct = std::to_string(p.Percent);
  if (!p.Outgoing) return qs(locales::ReceivingProgress(w, p.Name, pct));
  if (p.Total < 2) return qs(locales::SendingProgress(w, p.Name, pct));
  return qs(locales::SendingMultiProgress(w, std::to_string(p.Index), std::to_string(p.Total),
                                          p.Name, pct));
}

// The subtitle of the idle drop zone: who the next send goes to.
std::string targetLine(tessApp& a, const std::vector<tesspipe::PeerInfo>& trusted) {
  if (trusted.empty()) {
    // A device is there but takes nothing until trusted: say what to do, not that it connects.
    return a.peers.get().empty() ? locales::WaitingPeerSub(a.words())
                                 : locales::TrustNewDeviceSub(a.words());
  }
  // The selection counts only while it matches a trusted device. With three trusted and no match
  // the line names all three as a group; with a single trusted device it names that one whatever
  // is selected.
  const std::string& sel = a.selectedHex.get();
  for (const auto& p : trusted) {
    if (p.ID.Hex() == sel) return locales::SendingToSub(a.words(), shownName(p.Alias));
  }
  if (trusted.size() == 1) return locales::SendingToSub(a.words(), shownName(trusted[0].Alias));
  return locales::SendingToSub(a.words(),
                               locales::AllPeersChip(a.words(), std::to_string(trusted.size())));
}

// The paste chord as the keyboard of this platform writes it.
std::string chordText(const tessApp& a, std::string text) {
  if (a.os() == osKind::macos || a.os() == osKind::ios) return text;
  const std::string cmd = "\u2318";
  // The search resumes at the start of the replacement, which does not contain the sign, so the
  // loop ends. The sizes are in bytes: the sign takes three in UTF-8, and "⌘V" becomes "Ctrl+V".
  for (auto at = text.find(cmd); at != std::string::npos; at = text.find(cmd, at)) {
    text.replace(at, cmd.size(), "Ctrl+");
  }
  return text;
}

}  // namespace

// The effect below keeps dragOver by reference, so the signal must outlive scope. The touch layout
// does not use it.
QWidget* tessViews::renderHero(reactive::Scope& scope, const uiMetrics& m,
                               const reactive::Signal<bool>& dragOver) {
  tessApp& a = *m_app;
  // Made again when a transfer starts or ends, or turns from sending to receiving.
  const auto active = [&a] {
    const progressRef& p = a.transferring.get();
    // Percent and file name are left out on purpose: a progress report gives the same number, so
    // the widgets stay and renderTransferProgress updates them in place.
    return !p ? 0 : p->Outgoing ? 1 : 2;
  };
  if (m.touch) {
    return new Region(
        scope,
        [this, &a, m](reactive::Scope& s) -> QWidget* {
          const progressRef p = a.transferring.peek();
          if (!p) return renderMobileActions(s, m);
          auto* box = new Box(m_host, {.fill = Role::Surface, .radius = 16});
          // The idle tiles carry this same identifier in renderMobileActions. Only one of the two
          // exists at a time, so the hero can be found under one name in both states.
          setElementId(box, QStringLiteral("drop-hero"));
          columnLayout(box, 10, 14, 16)->addWidget(renderTransferProgress(s, m, *p));
          return box;
        },
        active);
  }
  auto* zone = new Box(m_host, {});
  setElementId(zone, QStringLiteral("drop-hero"));
  // The content spans the zone (its own lines centre themselves); stretches centre it
  // vertically while the zone keeps the idle height. Its one child needs no gap.
  // The panel's hero is lighter, so the feed keeps room under a banner.
  auto* col = m.compact ? columnLayout(zone, 0, 12, 12) : columnLayout(zone, 0, 20, 16);
  col->addStretch(1);
  col->addWidget(new Region(
      scope,
      [this, &a, m](reactive::Scope& s) -> QWidget* {
        // Peeked, because active alone decides when this is made again.
        const progressRef p = a.transferring.peek();
        return p ? renderTransferProgress(s, m, *p) : renderHeroIdle(s, m);
      },
      active));
  col->addStretch(1);
  // The zone keeps the idle height during a transfer, so nothing below it jumps.
  {
    // An idle hero is built only to be measured, with a scope of its own so that its effects do
    // not join the real one's.
    reactive::Scope probe;
    std::unique_ptr<QWidget> idle(renderHeroIdle(probe, m));
    const QMargins pad = col->contentsMargins();
    // The content's height plus the zone's own padding: 150 with 12 above and below makes 174. A
    // minimum, so taller content can still stretch the zone.
    zone->setMinimumHeight(idle->sizeHint().height() + pad.top() + pad.bottom());
    // Disposed while the measured widgets still exist: the idle hero's effect holds plain pointers
    // to its subtitle and buttons.
    probe.dispose();
  }
  // Dragging over the zone changes only its style and leaves the content alone. The whole style is
  // given each time, so the radius and the dashes have to be repeated here.
  scope.effect([zone, &dragOver] {
    const bool lit = dragOver.get();
    zone->setStyle({.fill = lit ? Role::SelectionTint : Role::Surface,
                    .border = lit ? Role::Accent : Role::Border,
                    .borderWidth = 1.5,
                    .radius = 18,
                    .dashed = true});
  });
  return zone;
}

QWidget* tessViews::renderMobileActions(reactive::Scope& scope, const uiMetrics&) {
  tessApp& a = *m_app;
  return new Region(scope, [this, &a](reactive::Scope&) -> QWidget* {
    // With no trusted device there is nobody to send to: all the tiles are disabled together and
    // the line below them says why.
    const bool disabled = a.trust.trustedPeers().empty();
    auto* w = new QWidget;
    auto* col = columnLayout(w, 6);
    auto* tiles = new QWidget;
    setElementId(tiles, QStringLiteral("drop-hero"));
    auto* row = rowLayout(tiles, 10);
    struct tile {
      const char* id;
      Icon icon;
      std::string label;
      bool primary;
      std::function<void()> action;
    } list[] = {
        {"btn-send-photos", Icon::Images, locales::MobilePhotosBtn(a.words()), true,
         [&a] { a.pickAndSendPhotos(); }},
        {"btn-send-files", Icon::FolderOpen, locales::MobileFilesBtn(a.words()), false,
         [&a] { a.pickAndSendFiles(); }},
        {"btn-send-clipboard", Icon::ClipboardPaste, locales::MobilePasteBtn(a.words()), false,
         [&a] { a.clipboard.manualPushClipboard(); }},
    };
    for (const auto& t : list) {
      auto* b = new ActionTile(m_host, QString::fromLatin1(t.id), t.icon, qs(t.label), t.primary,
                               disabled);
      // The action is copied into the handler, since the list of tiles is gone once this builder
      // returns.
      QObject::connect(b, &QAbstractButton::clicked, b, [action = t.action] { action(); });
      row->addWidget(b, 1);
    }
    col->addWidget(tiles);
    if (disabled) {
      col->addWidget(new Text(
          m_host, qs(targetLine(a, {})),
          {.size = 12, .color = Role::MutedText, .align = Qt::AlignCenter, .shrink = true}));
    }
    return w;
  });
}

// Builds the caption and the bar once and then follows a.transferring. Whether there is a cancel
// button is settled here from the first record; a change of direction makes renderHero build this
// anew.
QWidget* tessViews::renderTransferProgress(reactive::Scope& scope, const uiMetrics& m,
                                           const activeProgress& progress) {
  tessApp& a = *m_app;
  auto* col = new QWidget;
  setElementId(col, QStringLiteral("transfer-progress"));
  col->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  auto* lay = columnLayout(col, 10);
  auto* caption =
      new Text(m_host, progressCaption(a.words(), progress),
               {.size = m.bodySize, .weight = 600, .align = Qt::AlignCenter, .shrink = true});
  caption->setObjectName(QStringLiteral("progress-caption"));
  auto* bar = new ProgressBar(m_host, QStringLiteral("progress-bar"), 6);
  lay->addWidget(caption);
  lay->addWidget(bar);
  // Only a send can be cancelled from here; an incoming file is the sender's to stop.
  if (progress.Outgoing) {
    auto* cancel =
        new Button(m_host, m, QStringLiteral("btn-cancel-transfer"), Button::Kind::Neutral,
                   Button::Size::Small, qs(locales::CancelBtn(a.words())), Icon::X);
    QObject::connect(cancel, &QAbstractButton::clicked, cancel, [&a] { a.cancelTransfer(); });
    lay->addWidget(cancel, 0, Qt::AlignHCenter);
  }
  // Each report replaces the record: caption and bar follow it in place.
  scope.effect([&a, caption, bar, first = progress] {
    const progressRef cur = a.transferring.get();
    const QString text = progressCaption(a.words(), cur ? *cur : first);
    caption->setText(text);
    // The bar shows no text of its own, so a screen reader gets the caption's.
    bar->setAccessibleName(text);
    bar->setValue(cur ? cur->Percent : 0);
  });
  return col;
}

QWidget* tessViews::renderHeroIdle(reactive::Scope& scope, const uiMetrics& m) {
  tessApp& a = *m_app;
  return new Region(scope, [this, &a, m](reactive::Scope& s) -> QWidget* {
    // Read in the builder because it decides whether the paste button exists at all. What the
    // trusted devices change is left to the effect below, which touches only a text and two states
    // and so keeps the buttons and their focus.
    const bool autoClip = a.prefs.get().AutoClipboard;
    auto* w = new QWidget;
    w->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* col = columnLayout(w, 8);
    if (!m.compact) {
      auto* logo = new ImageView(logoImage, 40);
      setElementId(logo, QStringLiteral("hero-logo"));
      col->addWidget(logo, 0, Qt::AlignHCenter);
    }
    auto* title = new Text(m_host, qs(chordText(a, locales::DropHereTitle(a.words()))),
                           {.size = m.compact ? m.bodySize : m.titleSize,
                            .weight = 600,
                            .maxLines = 2,
                            .align = Qt::AlignCenter});
    title->setObjectName(QStringLiteral("hero-title"));
    col->addWidget(title);
    // Starts empty and is filled by the effect below. A one-line Text reserves the height of one
    // line whatever it says, so the height renderHero measures does not depend on the target's
    // name.
    auto* sub = new Text(
        m_host, QString(),
        {.size = m.subSize, .color = Role::MutedText, .align = Qt::AlignCenter, .shrink = true});
    sub->setObjectName(QStringLiteral("hero-subtitle"));
    col->addWidget(sub);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->setContentsMargins(0, 4, 0, 0);
    buttons->addStretch(1);
    auto* files = new Button(m_host, m, QStringLiteral("btn-send-files"), Button::Kind::Primary,
                             Button::Size::Regular, qs(locales::SendFiles(a.words())), Icon::Plus);
    QObject::connect(files, &QAbstractButton::clicked, files, [&a] { a.pickAndSendFiles(); });
    buttons->addWidget(files);
    // Stays null when the clipboard is sent automatically; the effect checks for that.
    Button* paste = nullptr;
    if (!autoClip) {
      paste = new Button(m_host, m, QStringLiteral("btn-send-clipboard"), Button::Kind::Neutral,
                         Button::Size::Regular, qs(locales::PasteSend(a.words())),
                         Icon::ClipboardPaste);
      QObject::connect(paste, &QAbstractButton::clicked, paste,
                       [&a] { a.clipboard.manualPushClipboard(); });
      buttons->addWidget(paste);
    }
    buttons->addStretch(1);
    col->addLayout(buttons);
    // Bound to this build's scope s, not the outer one, because it holds plain pointers to widgets
    // that are replaced with the next build.
    s.effect([&a, sub, files, paste] {
      const auto trusted = a.trust.trustedPeers();
      sub->setText(qs(targetLine(a, trusted)));
      files->setEnabled(!trusted.empty());
      if (paste) paste->setEnabled(!trusted.empty());
    });
    return w;
  });
}

// The draft lives in a.draftText, not in the field: typing writes to the signal, and the effects
// carry it back to the field and the send button. A draft changed elsewhere thus shows up here as
// well.
QWidget* tessViews::renderQuickComposer(reactive::Scope& scope, const uiMetrics& m) {
  tessApp& a = *m_app;
  auto* w = new QWidget;
  auto* row = rowLayout(w, 8);
  const QString placeholder = qs(m.touch ? locales::QuickTextPlaceholderMobile(a.words())
                                         : locales::QuickTextPlaceholder(a.words()));
  auto* field = new TextField(m_host, m, QStringLiteral("quick-text-input"), placeholder);
  field->setMinimumWidth(0);
  row->addWidget(field, 1);
  QAbstractButton* send;
  if (m.touch) {
    send = new IconButton(m_host, QStringLiteral("btn-send-text"), Icon::Send,
                          qs(locales::SendBtn(a.words())), 38, 17, IconButton::Fill::Inset);
  } else {
    send = new Button(m_host, m, QStringLiteral("btn-send-text"), Button::Kind::Neutral,
                      Button::Size::Regular, qs(locales::SendBtn(a.words())), Icon::Send);
  }
  row->addWidget(send, 0, Qt::AlignVCenter);
  // Qt emits textEdited for the user's edits but not for setText, so the effect that writes the
  // field does not feed back into the signal.
  QObject::connect(field, &QLineEdit::textEdited, field,
                   [&a](const QString& t) { a.draftText.set(t.toStdString()); });
  // Return sends even while the button is disabled; the core ignores a blank draft.
  QObject::connect(field, &QLineEdit::returnPressed, field, [&a] { a.submitDraftText(); });
  QObject::connect(send, &QAbstractButton::clicked, send, [&a] { a.submitDraftText(); });
  scope.effect([&a, field] {
    const QString want = qs(a.draftText.get());
    if (field->text() != want) field->setText(want);  // only then: the cursor stays put
  });
  scope.effect([&a, send] {
    const bool blank = tess::trimSpace(a.draftText.get()).empty();
    // For a blank draft the devices are not looked up; the button is off either way, and the next
    // change of the draft runs this again. A draft of spaces alone counts as blank.
    send->setEnabled(!blank && !a.trust.trustedPeers().empty());
  });
  return w;
}

}  // namespace tessivo::ui
