// The settings sheet: transfers and clipboard, system and background, device and
// network with this device's safety code, the trusted devices and adding a device by
// its address.
#include <QBoxLayout>
#include <QKeyEvent>
#include <cctype>
#include <optional>

#include "app/app.hpp"
#include "locales/catalog_gen.hpp"
#include "store/format.hpp"
#include "ui/kit/sheet.hpp"
#include "ui/view_parts.hpp"
#include "ui/views.hpp"

namespace tessivo::ui {

namespace {

constexpr const char* kNone = "\u2014";  // an empty value

std::string joined(const std::vector<std::string>& parts, const std::string& sep) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += sep;
    out += p;
  }
  return out;
}

// "ctrl+alt+t" as the desktop writes it: "Ctrl+Alt+T".
std::string shownHotKey(const std::string& combo) {
  std::string out;
  bool start = true;
  for (char c : combo) {
    out += start ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
    start = c == '+';
  }
  return out;
}

// The combination of a key press as the shell's grab reads it ("ctrl+shift+f5"), or
// nothing for a press that cannot be a shortcut: a modifier alone, a key the grab does
// not know, or a plain key without a modifier (it would be taken from every program).
std::optional<std::string> comboOf(const QKeyEvent& e) {
  const int k = e.key();
  std::string key;
  if (k == Qt::Key_Space) {
    key = "space";
  } else if (k >= Qt::Key_A && k <= Qt::Key_Z) {
    key = std::string(1, static_cast<char>('a' + (k - Qt::Key_A)));
  } else if (k >= Qt::Key_0 && k <= Qt::Key_9) {
    key = std::string(1, static_cast<char>('0' + (k - Qt::Key_0)));
  } else if (k >= Qt::Key_F1 && k <= Qt::Key_F12) {
    key = "f" + std::to_string(k - Qt::Key_F1 + 1);
  } else {
    return std::nullopt;
  }
  const Qt::KeyboardModifiers mods = e.modifiers();
  std::string combo;
  if (mods & Qt::ControlModifier) combo += "ctrl+";
  if (mods & Qt::AltModifier) combo += "alt+";
  if (mods & Qt::ShiftModifier) combo += "shift+";
  if (mods & Qt::MetaModifier) combo += "meta+";
  const bool fKey = key.size() > 1 && key[0] == 'f';
  if (combo.empty() || (combo == "shift+" && !fKey)) {
    if (!fKey) return std::nullopt;
  }
  return combo + key;
}

// While the Change button waits for the new shortcut, it takes the next key press:
// Escape or leaving the button gives up, a press that makes a shortcut chooses it.
class hotKeyCapture : public QObject {
 public:
  hotKeyCapture(QAbstractButton* button, std::function<void(std::optional<std::string>)> done)
      : QObject(button), m_done(std::move(done)) {
    button->installEventFilter(this);
  }
  bool waiting = false;

 protected:
  bool eventFilter(QObject*, QEvent* e) override {
    if (!waiting) return false;
    if (e->type() == QEvent::FocusOut) {
      finish(std::nullopt);
      return false;
    }
    if (e->type() != QEvent::KeyPress && e->type() != QEvent::ShortcutOverride) return false;
    auto* key = static_cast<QKeyEvent*>(e);
    if (e->type() == QEvent::ShortcutOverride) {
      e->accept();  // the press is ours, not a shortcut of the window
      return true;
    }
    if (key->key() == Qt::Key_Escape) {
      finish(std::nullopt);
      return true;
    }
    if (auto combo = comboOf(*key)) finish(combo);
    return true;  // modifiers alone and unusable keys: keep waiting
  }

 private:
  void finish(std::optional<std::string> combo) {
    waiting = false;
    m_done(std::move(combo));
  }
  std::function<void(std::optional<std::string>)> m_done;
};

}  // namespace

Sheet* tessViews::renderSettingsSheet(reactive::Scope& scope, const uiMetrics& m, QWidget* over) {
  tessApp& a = *m_app;
  const QString title = qs(locales::SettingsTitle(a.words()));
  auto* sheet = new Sheet(m_host, over, QStringLiteral("settings-sheet"), title);
  // 16 points all round with the sheet's own 4 at the sides; no safe-area inset on the
  // desktop.
  auto* col = columnLayout(sheet->content(), 14, 16, 12);
  auto* header = new QHBoxLayout;
  header->addWidget(new Text(m_host, title, {.size = m.titleSize, .weight = 600}), 1,
                    Qt::AlignVCenter);
  auto* close = new IconButton(m_host, QStringLiteral("btn-close-settings"), Icon::X,
                               qs(locales::CancelBtn(a.words())), m.iconBtnSz, m.touch ? 18 : 15,
                               IconButton::Fill::Inset);
  QObject::connect(close, &QAbstractButton::clicked, close, [&a] { a.settingsOpen.set(false); });
  header->addWidget(close, 0, Qt::AlignVCenter);
  col->addLayout(header);
  col->addWidget(renderSettingsTransferSection(scope, m));
  if (QWidget* system = renderSettingsSystemSection(scope, m)) col->addWidget(system);
  col->addWidget(renderSettingsNetworkSection(scope, m));
  col->addStretch(1);

  QObject::connect(sheet, &Sheet::dismissed, sheet, [&a] { a.settingsOpen.set(false); });
  scope.effect([&a, sheet] { sheet->setOpen(a.settingsOpen.get()); });
  return sheet;
}

QWidget* tessViews::sectionFrame(const uiMetrics& m, const std::string& title, float gap,
                                 QWidget*& box) {
  auto* section = new QWidget;
  auto* col = columnLayout(section, 8);
  col->addWidget(
      new Text(m_host, qs(title), {.size = m.subSize, .weight = 600, .color = Role::MutedText}));
  box = new Box(m_host, {.fill = Role::Inset, .radius = 12});
  columnLayout(box, gap, 12, 12);
  col->addWidget(box);
  return section;
}

QWidget* tessViews::renderSettingsTransferSection(reactive::Scope& scope, const uiMetrics& m) {
  tessApp& a = *m_app;
  const auto& w = a.words();
  QWidget* box = nullptr;
  QWidget* section = sectionFrame(m, locales::SettingsSectionTransfer(w), 10, box);
  auto* lay = box->layout();
  if (!onPlatform(osKind::ios)) {
    lay->addWidget(
        prefToggleRow(scope, m, "switch-clip-sync", locales::ClipSyncLabel, &prefs::AutoClipboard));
    if (!a.platform().clipboard.seesBackgroundCopies()) {
      auto* note = new Text(m_host, qs(locales::ClipSyncNeedsFocus(w)),
                            {.size = m.subSize, .color = Role::MutedText, .maxLines = 0});
      setElementId(note, QStringLiteral("note-clip-sync-focus"));
      lay->addWidget(note);
    }
  }
  lay->addWidget(
      prefToggleRow(scope, m, "switch-auto-accept", locales::AutoAcceptLabel, &prefs::AutoAccept));
  lay->addWidget(prefToggleRow(scope, m, "switch-save-clip-img", locales::SaveClipImgLabel,
                               &prefs::SaveClipImageToDownloads));
  if (desktop()) {
    auto* open = new Button(m_host, m, QStringLiteral("btn-open-folder"), Button::Kind::Neutral,
                            Button::Size::Small, qs(locales::OpenFolderBtn(w)), Icon::FolderOpen);
    QObject::connect(open, &QAbstractButton::clicked, open, [&a] { a.shelf.openReceiveFolder(); });
    auto* row = new QWidget;
    auto* r = rowLayout(row, 0);
    r->setContentsMargins(0, 4, 0, 0);
    r->addWidget(open);
    r->addStretch(1);
    lay->addWidget(row);
  }
  return section;
}

QWidget* tessViews::renderSettingsSystemSection(reactive::Scope& scope, const uiMetrics& m) {
  tessApp& a = *m_app;
  const auto& w = a.words();
  QWidget* row = nullptr;
  if (desktop()) {
    row = settingsToggleRow(
        scope, m, "switch-login", [&w] { return locales::LaunchAtLoginLabel(w); },
        [&a] { return a.loginEnabled.get(); }, [&a](bool on) { a.setLaunchAtLogin(on); });
  } else if (onPlatform(osKind::android)) {
    row = prefToggleRow(scope, m, "switch-android-resident", locales::AndroidResidentLabel,
                        &prefs::KeepRunning);
  } else {
    return nullptr;
  }
  QWidget* box = nullptr;
  QWidget* section = sectionFrame(m, locales::SettingsSectionSystem(w), 10, box);
  box->layout()->addWidget(row);
  if (desktop()) box->layout()->addWidget(renderHotKeyRow(scope, m));
  return section;
}

// The panel's shortcut, whether the desktop let us have it, and a way to choose another.
QWidget* tessViews::renderHotKeyRow(reactive::Scope& scope, const uiMetrics& m) {
  tessApp& a = *m_app;
  const auto& w = a.words();
  auto* rows = new QWidget;
  auto* col = columnLayout(rows, 2);
  auto* top = new QWidget;
  auto* r = rowLayout(top, 8);
  r->addWidget(new Text(m_host, qs(locales::HotKeyLabel(w)),
                        {.size = m.bodySize, .maxLines = 2, .shrink = true}),
               1, Qt::AlignVCenter);
  auto* combo = new Text(m_host, QString(), {.size = m.subSize, .weight = 600});
  combo->setObjectName(QStringLiteral("hotkey-combo"));
  r->addWidget(combo, 0, Qt::AlignVCenter);
  auto* change = new Button(m_host, m, QStringLiteral("btn-change-hotkey"), Button::Kind::Neutral,
                            Button::Size::Small, qs(locales::HotKeyChange(w)));
  r->addWidget(change, 0, Qt::AlignVCenter);
  col->addWidget(top);
  auto* status = new Text(m_host, QString(), {.size = 12, .maxLines = 2, .shrink = true});
  status->setObjectName(QStringLiteral("hotkey-status"));
  col->addWidget(status);

  auto* capture = new hotKeyCapture(change, [&a, &w, change](std::optional<std::string> got) {
    change->setText(qs(locales::HotKeyChange(w)));
    if (got) a.setHotKey(*got);
  });
  QObject::connect(change, &QAbstractButton::clicked, change, [&w, change, capture] {
    capture->waiting = true;
    change->setText(qs(locales::HotKeyPress(w)));
    change->updateGeometry();
    change->setFocus(Qt::OtherFocusReason);
  });
  scope.effect([&a, &w, combo, status] {
    const std::string chosen = a.chosenHotKey();
    const hotKeyState& st = a.hotKey.get();
    combo->setText(qs(shownHotKey(chosen)));
    const bool known = st.tried && st.combo == chosen;
    const bool taken = known && !st.active;
    status->setText(known ? qs(taken ? locales::HotKeyTaken(w) : locales::HotKeyActive(w))
                          : QString());
    status->setStyle({.size = 12,
                      .color = taken ? Role::Warning : Role::MutedText,
                      .maxLines = 2,
                      .shrink = true});
    status->setVisible(known);
    combo->setAccessibleName(qs(locales::HotKeyLabel(w) + ": " + shownHotKey(chosen)));
  });
  return rows;
}

QWidget* tessViews::renderSettingsNetworkSection(reactive::Scope& scope, const uiMetrics& m) {
  tessApp& a = *m_app;
  const auto& w = a.words();
  QWidget* box = nullptr;
  QWidget* section = sectionFrame(m, locales::SettingsSectionNetwork(w), 6, box);
  auto* lay = static_cast<QBoxLayout*>(box->layout());

  // This device's name, the user's to choose; cleared, it is the device's own again.
  {
    const QString label = qs(locales::ThisDeviceLabel(w));
    auto* row = new QWidget;
    auto* r = rowLayout(row, 8);
    r->addWidget(new Text(m_host, label, {.size = m.subSize, .color = Role::MutedText}), 0,
                 Qt::AlignVCenter);
    auto* name = new TextField(m_host, m, QStringLiteral("input-device-name"), QString());
    name->setAccessibleName(label);
    name->setMaxLength(static_cast<int>(kMaxAliasRunes) * 2);  // cut exactly by the core
    r->addWidget(name, 1);
    lay->addWidget(row);
    auto* hint = new Text(m_host, qs(locales::DeviceNameHint(w)),
                          {.size = 12, .color = Role::MutedText, .maxLines = 2, .shrink = true});
    lay->addWidget(hint);
    lay->addSpacing(4);
    scope.effect([&a, name] {
      const tessivo::prefs& p = a.prefs.get();
      name->setPlaceholderText(qs(a.defaultAlias()));
      // Not while the user types: the field shows the stored name when they are done.
      if (!name->hasFocus()) name->setText(p.AliasChosen ? qs(p.Alias) : QString());
    });
    const auto commit = [&a, name] {
      a.setDeviceAlias(name->text().toStdString());
      const tessivo::prefs& p = a.prefs.peek();
      name->setText(p.AliasChosen ? qs(p.Alias) : QString());
    };
    QObject::connect(name, &QLineEdit::editingFinished, name, commit);
  }

  lay->addWidget(new Region(scope, [this, &a, &w, m](reactive::Scope& s) -> QWidget* {
    const auto& ips = a.lanIPs.get();
    std::vector<std::string> peers;
    for (const auto& p : a.peers.get()) {
      const std::string rtt = formatRTT(p.RTT);
      const std::string name = shownName(p.Alias);
      peers.push_back(rtt.empty() ? name : name + " (" + rtt + ")");
    }
    auto* rows = new QWidget;
    auto* col = columnLayout(rows, 6);
    col->addWidget(
        infoKVRow(s, m, locales::LanAddressLabel(w), ips.empty() ? kNone : joined(ips, ", ")));
    col->addWidget(infoKVRow(s, m, locales::ConnectedPeersLabel(w),
                             peers.empty() ? "0" : joined(peers, " \u00B7 ")));
    const std::string& code = a.ownSafetyCode.get();
    QWidget* own = infoKVRow(s, m, locales::SafetyCodeLabel(w), code.empty() ? kNone : code);
    own->setObjectName(QStringLiteral("info-safety-code"));
    col->addWidget(own);
    return rows;
  }));

  // The trusted devices, each with its safety code and a way to forget it.
  lay->addSpacing(6);
  lay->addWidget(new Region(scope, [this, &a, &w, m](reactive::Scope& s) -> QWidget* {
    const auto& list = a.prefs.get().TrustedDevices;
    if (list.empty()) return infoKVRow(s, m, locales::TrustedDevicesLabel(w), "0");
    auto* rows = new QWidget;
    auto* col = columnLayout(rows, 6);
    col->addWidget(new Text(m_host, qs(locales::TrustedDevicesLabel(w)),
                            {.size = m.subSize, .color = Role::MutedText}));
    for (const auto& d : list) {
      const QString hex = qs(d.ID);
      auto* row = new QWidget;
      row->setObjectName(QStringLiteral("trusted-") + hex);
      const std::string code = safetyCode(d.ID);
      const std::string name = d.Alias.empty() ? code : shownName(d.Alias);
      row->setAccessibleName(qs(name + ", " + code));
      auto* r = rowLayout(row, 8);
      r->addWidget(new IconView(m_host, Icon::ShieldCheck, 16, Role::Accent), 0, Qt::AlignVCenter);
      auto* names = new QVBoxLayout;
      names->setSpacing(0);
      names->addWidget(
          new Text(m_host, qs(name), {.size = m.bodySize, .weight = 500, .shrink = true}));
      names->addWidget(
          new Text(m_host, qs(code), {.size = 12, .color = Role::MutedText, .shrink = true}));
      r->addLayout(names, 1);
      auto* forget =
          new Button(m_host, m, QStringLiteral("btn-forget-") + hex, Button::Kind::Neutral,
                     Button::Size::Small, qs(locales::ForgetDeviceAction(w)));
      forget->setAccessibleName(qs(locales::ForgetDeviceAction(w) + " " + name));
      QObject::connect(forget, &QAbstractButton::clicked, forget,
                       [&a, id = d.ID] { a.trust.forgetDevice(id); });
      r->addWidget(forget, 0, Qt::AlignVCenter);
      col->addWidget(row);
    }
    return rows;
  }));

  lay->addSpacing(4);
  lay->addWidget(prefToggleRow(scope, m, "switch-trust-new", locales::TrustNewDevicesLabel,
                               &prefs::TrustNewDevices));

  // Adding a device that discovery cannot see; errors come back as toasts.
  lay->addSpacing(4);
  const QString label = qs(locales::AddDeviceLabel(w));
  lay->addWidget(new Text(m_host, label, {.size = m.subSize, .color = Role::MutedText}));
  auto* addRow = new QWidget;
  auto* r = rowLayout(addRow, 8);
  auto* field = new TextField(m_host, m, QStringLiteral("input-add-address"),
                              qs(locales::AddDevicePlaceholder(w)));
  field->setAccessibleName(label);
  field->setMinimumWidth(0);
  auto* add = new Button(m_host, m, QStringLiteral("btn-add-address"), Button::Kind::Neutral,
                         Button::Size::Regular, qs(locales::AddDeviceBtn(w)), Icon::Plus);
  add->setAccessibleName(label);
  r->addWidget(field, 1);
  r->addWidget(add, 0, Qt::AlignVCenter);
  lay->addWidget(addRow);
  const auto submit = [&a, field] {
    const std::string text = field->text().toStdString();
    // A well-formed address is on its way: the field is free for the next one. A bad
    // one stays for the user to mend.
    if (parseAddress(text)) field->clear();
    a.connectToAddress(text);
  };
  QObject::connect(field, &QLineEdit::returnPressed, field, submit);
  QObject::connect(add, &QAbstractButton::clicked, add, submit);
  return section;
}

QWidget* tessViews::prefToggleRow(reactive::Scope& scope, const uiMetrics& m, const char* testID,
                                  std::string (*label)(const locales::LocaleScope&),
                                  bool prefs::*field) {
  tessApp& a = *m_app;
  return settingsToggleRow(
      scope, m, testID, [&a, label] { return label(a.words()); },
      [&a, field] { return a.prefs.get().*field; },
      [&a, field](bool on) { a.prefs.update([&](prefs& p) { p.*field = on; }); });
}

QWidget* tessViews::settingsToggleRow(reactive::Scope& scope, const uiMetrics& m,
                                      const std::string& testID,
                                      std::function<std::string()> labelFn,
                                      std::function<bool()> checkedFn,
                                      std::function<void(bool)> onChange) {
  tessApp& a = *m_app;
  auto* row = new QWidget;
  auto* lay = rowLayout(row, 10);
  auto* label = new Text(m_host, QString(), {.size = m.bodySize, .maxLines = 2, .shrink = true});
  auto* sw = new Switch(m_host, m, qs(testID), qs(labelFn()));
  lay->addWidget(label, 1, Qt::AlignVCenter);
  lay->addWidget(sw, 0, Qt::AlignVCenter);
  bindText(scope, label, labelFn);
  scope.effect([sw, labelFn, checkedFn] {
    sw->setAccessibleName(qs(labelFn()));
    // Only a change: setting the same state again would cut the knob's slide short.
    if (const bool on = checkedFn(); sw->isChecked() != on) sw->setChecked(on);
  });
  QObject::connect(sw, &QAbstractButton::clicked, sw, [&a, sw, checkedFn, onChange](bool on) {
    a.haptic(platform::HapticKind::selection);
    onChange(on);
    // A change the core refused (launch at login failed) puts the switch back.
    if (const bool now = reactive::untrack(checkedFn); sw->isChecked() != now) sw->setChecked(now);
  });
  return row;
}

QWidget* tessViews::infoKVRow(reactive::Scope&, const uiMetrics& m, const std::string& label,
                              const std::string& value) {
  auto* row = new QWidget;
  row->setAccessibleName(qs(label + ": " + value));
  auto* lay = rowLayout(row, 8);
  lay->addWidget(new Text(m_host, qs(label), {.size = m.subSize, .color = Role::MutedText}), 0,
                 Qt::AlignVCenter);
  lay->addStretch(1);
  auto* v =
      new Text(m_host, qs(value),
               {.size = m.subSize, .align = Qt::AlignRight | Qt::AlignVCenter, .shrink = true});
  v->setObjectName(QStringLiteral("info-value"));
  v->setToolTip(qs(value));
  lay->addWidget(v, 0, Qt::AlignVCenter);
  return row;
}

}  // namespace tessivo::ui
