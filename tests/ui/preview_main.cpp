// tessivo-ui-preview OUTDIR: draws the theme's swatches, the icons, the artwork and every
// building block in the light and the dark appearance and saves them as
// OUTDIR/ui-preview-light.png and ui-preview-dark.png (and a sheet over a surface as
// ui-preview-sheet-*.png), for a person to look at. Runs on
// the offscreen platform; QT_SCALE_FACTOR=2 shows them as on a high-density screen.
#include <QApplication>
#include <QBoxLayout>
#include <QDir>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <cstdio>
#include <tuple>

#include "ui/brand_host.hpp"
#include "ui/brand_icons.hpp"
#include "ui/kit/focus.hpp"
#include "ui/kit/kit.hpp"
#include "ui/kit/sheet.hpp"
#include "ui/kit/toast.hpp"

using namespace tessivo::ui;

namespace {

// A swatch: the role's colour over the surface with its name under it.
class Swatch final : public QWidget {
 public:
  // The layout leaves the top 34 pixels empty for the sample that paintEvent draws, and puts the
  // name and the hex value below it.
  Swatch(ThemeHost& host, Role role, const QString& name, QWidget* parent)
      : QWidget(parent), m_host(host), m_role(role) {
    auto* col = columnLayout(this, 3);
    col->addSpacing(34);
    auto* label = new Text(host, name, {.size = 10, .color = Role::MutedText}, this);
    col->addWidget(label);
    const Rgba c = host.palette().color(role);
    // Padding to eight hex digits keeps leading zeros and shows alpha as the last pair, so
    // 0x28CD41FF reads #28CD41FF.
    col->addWidget(new Text(host, QStringLiteral("#%1").arg(c, 8, 16, QLatin1Char('0')).toUpper(),
                            {.size = 9, .color = Role::MutedText}, this));
    // A fixed width keeps the columns even whatever the length of the names. Eight swatches with
    // seven gaps of 6 take 8 * 78 + 42 = 666 pixels, which is within the 720 that main gives the
    // gallery.
    setFixedWidth(78);
  }

 protected:
  // The surface colour goes down first and the role's colour on top, so a translucent role looks
  // as it would on a real surface. Insetting by half a pixel centres the 1-pixel outline on the
  // pixel grid and keeps it from blurring. The sample is 30 high and so stays inside the 34 kept
  // free.
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QRectF r(0, 0, width(), 30);
    p.setPen(QPen(m_host.color(Role::Border), 1));
    p.setBrush(m_host.color(Role::Surface));
    p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    p.setBrush(m_host.color(m_role));
    p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
  }

 private:
  // Held by reference and used in every paint, so the host must outlive the swatch.
  ThemeHost& m_host;
  // The role is kept instead of its colour, so each paint looks the colour up in the host's
  // current appearance.
  Role m_role;
};

// Adds a heading and a bordered box to the column and returns the box as the parent for the
// section's content. The box already has a row layout, which is what callers rely on when they
// cast its layout() to QBoxLayout.
QWidget* section(ThemeHost& host, QBoxLayout* into, const QString& title, float gap = 8) {
  into->addWidget(new Text(host, title, {.size = 12, .weight = 600, .color = Role::MutedText}));
  auto* box = new Box(
      host, {.fill = Role::Surface, .border = Role::Border, .borderWidth = 1, .radius = 12});
  rowLayout(box, gap, 12, 12);
  into->addWidget(box);
  return box;
}

// Returns a root without a parent, which the caller must delete before the host goes. The widgets
// below it are owned through their parents or through the layouts they are added to.
QWidget* buildGallery(ThemeHost& host, const uiMetrics& m) {
  auto* root = new Box(host, {.fill = Role::Background});
  root->setObjectName(QStringLiteral("tessivo-root"));
  auto* col = columnLayout(root, 8, m.pad, m.pad);

  // Palette roles and named colours.
  auto* sw = section(host, col, QStringLiteral("Palette"), 6);
  // The section provides a single row, so a grid is nested in it to let the swatches run over
  // several lines.
  auto* grid = new QGridLayout;
  grid->setSpacing(6);
  static_cast<QBoxLayout*>(sw->layout())->addLayout(grid);
  const std::pair<Role, const char*> roles[] = {
      {Role::Background, "background"},
      {Role::Surface, "surface"},
      {Role::SurfaceHover, "surface hover"},
      {Role::SurfacePressed, "surface pressed"},
      {Role::Border, "border"},
      {Role::Text, "text"},
      {Role::MutedText, "muted text"},
      {Role::Accent, "accent"},
      {Role::AccentHover, "accent hover"},
      {Role::AccentPressed, "accent pressed"},
      {Role::TextOnAccent, "on accent"},
      {Role::Selection, "selection"},
      {Role::FocusRing, "focus ring"},
      {Role::Inset, "inset"},
      {Role::Raised, "raised"},
      {Role::Field, "field"},
      {Role::FieldBorder, "fieldBorder"},
      {Role::AccentFill, "accentFill"},
      {Role::SelectionTint, "selection tint"},
      {Role::AccentText, "accent text"},
      {Role::Success, "success"},
      {Role::Warning, "warning"},
      {Role::Danger, "danger"},
  };
  // Fills the grid row by row with eight to a line. The 23 roles have indexes 0 to 22, so the last
  // one lands in row 22 / 8 = 2, column 22 % 8 = 6.
  int i = 0;
  for (const auto& [role, name] : roles) {
    grid->addWidget(new Swatch(host, role, QString::fromLatin1(name), sw), i / 8, i % 8);
    ++i;
  }

  // Icons in the text and the accent colour, then the artwork.
  auto* icons = section(host, col, QStringLiteral("Icons"), 10);
  auto* iconRow = static_cast<QBoxLayout*>(icons->layout());
  // Casting the counter to Icon needs the enumerators to run from 0 to kIconCount - 1 without
  // gaps; a new icon then appears here by itself. Even indexes use the text colour and odd ones
  // the accent.
  for (int k = 0; k < kIconCount; ++k) {
    iconRow->addWidget(new IconView(host, Icon(k), 18, k % 2 ? Role::Accent : Role::Text, icons));
  }
  // The stretch takes the spare width, so the items stay together at the left instead of spreading
  // over the row.
  iconRow->addStretch();

  auto* art = section(host, col, QStringLiteral("Artwork"), 14);
  auto* artRow = static_cast<QBoxLayout*>(art->layout());
  auto* logo = new QLabel(art);
  QPixmap lp = QPixmap::fromImage(logoImage());
  lp.setDevicePixelRatio(4.0);  // 160 px shown at 40 points
  logo->setPixmap(lp);
  artRow->addWidget(logo);
  // Both boxes hold the same tray image and differ in the dot alone, orange for offline and green
  // for online, as drawn in the app's own widgets.
  for (bool online : {false, true}) {
    auto* tray = new Box(host, {.fill = Role::Inset, .radius = 8}, art);
    auto* tr = rowLayout(tray, 4, 6, 8);
    auto* img = new QLabel(tray);
    QPixmap tp = QPixmap::fromImage(trayImage(host.appearance()));
    // With this ratio a side of 44 pixels measures 44 / (44 / 18) = 18 points. The image is picked
    // for the appearance at build time and, being a plain pixmap, does not change later.
    tp.setDevicePixelRatio(44.0 / 18.0);
    img->setPixmap(tp);
    tr->addWidget(img);
    tr->addWidget(new Dot(host, 6, online ? Rgba(0x28CD41FF) : Rgba(0xFF9F0AFF), tray), 0,
                  Qt::AlignVCenter);
    artRow->addWidget(tray, 0, Qt::AlignVCenter);
  }
  // Here the dot is part of the image itself. Two sizes and two colours give four icons.
  for (int s : {16, 32}) {
    for (Rgba dot : {Rgba(0xFF9F0AFF), Rgba(0x28CD41FF)}) {
      auto* l = new QLabel(art);
      // The image is made in device pixels and then marked with the ratio, so it stays sharp: at a
      // ratio of 2 the size 16 is drawn as 32 pixels and still takes 16 points of room.
      const qreal dpr = art->devicePixelRatioF();
      QImage img = trayIconImage(host.appearance(), toQColor(dot), int(s * dpr));
      img.setDevicePixelRatio(dpr);
      l->setPixmap(QPixmap::fromImage(img));
      artRow->addWidget(l, 0, Qt::AlignVCenter);
    }
  }
  // Asks the icon for each of these sizes in turn, so that details lost at the small ones can be
  // seen next to the large ones.
  for (int s : {16, 24, 32, 48, 64}) {
    auto* l = new QLabel(art);
    l->setPixmap(applicationIcon().pixmap(QSize(s, s)));
    artRow->addWidget(l, 0, Qt::AlignVCenter);
  }
  artRow->addStretch();

  // Buttons.
  auto* btns = section(host, col, QStringLiteral("Buttons"));
  auto* br = static_cast<QBoxLayout*>(btns->layout());
  br->addWidget(new Button(host, m, "btn-send-files", Button::Kind::Primary, Button::Size::Regular,
                           QStringLiteral("Send files"), Icon::Plus, btns));
  br->addWidget(new Button(host, m, "btn-send-clipboard", Button::Kind::Neutral,
                           Button::Size::Regular, QStringLiteral("Paste & send"),
                           Icon::ClipboardPaste, btns));
  // The same kind, size and icon as the first button, so the disabled look can be compared with
  // the enabled one directly.
  auto* off = new Button(host, m, "btn-off", Button::Kind::Primary, Button::Size::Regular,
                         QStringLiteral("Disabled"), Icon::Plus, btns);
  off->setEnabled(false);
  br->addWidget(off);
  br->addWidget(new Button(host, m, "act-copy-1", Button::Kind::Neutral, Button::Size::Small,
                           QStringLiteral("Copy"), Icon::Copy, btns));
  // main finds this button by its identifier to show the focus ring on it, so renaming it here
  // means renaming it there.
  auto* cancel = new Button(host, m, "btn-cancel-transfer", Button::Kind::Neutral,
                            Button::Size::Small, QStringLiteral("Cancel"), Icon::X, btns);
  br->addWidget(cancel);
  // This and the next two show the three fills Raised, Inset and None side by side.
  br->addWidget(new IconButton(host, "btn-settings", Icon::Settings, QStringLiteral("Settings"),
                               m.iconBtnSz, 16, IconButton::Fill::Raised, btns));
  br->addWidget(new IconButton(host, "act-copy-img-1", Icon::Copy, QStringLiteral("Copy image"), 32,
                               15, IconButton::Fill::Inset, btns));
  br->addWidget(new IconButton(host, "act-save-photo-1", Icon::Download, QStringLiteral("Save"), 32,
                               16, IconButton::Fill::None, btns));
  br->addStretch();

  // Chips, the searching capsule, switches.
  auto* chips = section(host, col, QStringLiteral("Chips and switches"));
  auto* cr = static_cast<QBoxLayout*>(chips->layout());
  cr->addWidget(
      new Chip(host, m, "peer-all", QStringLiteral("All (3)"), true, Rgba(0x28CD41FF), chips));
  cr->addWidget(
      new Chip(host, m, "peer-1", QStringLiteral("Studio-PC"), false, Rgba(0x28CD41FF), chips));
  // The radius of 999 is far more than half the height, which asks for fully round ends however
  // tall the text makes the capsule.
  auto* searching = new Box(
      host, {.fill = Role::Surface, .border = Role::Border, .borderWidth = 1, .radius = 999},
      chips);
  searching->setObjectName(QStringLiteral("mesh-searching"));
  auto* sr = rowLayout(searching, 8, m.pillPadV, m.pillPadH);
  sr->addWidget(new Dot(host, 8, Rgba(0xFF9F0AFF), searching), 0, Qt::AlignVCenter);
  sr->addWidget(new Text(host, QStringLiteral("Looking for devices nearby…"),
                         {.size = m.bodySize, .color = Role::MutedText}, searching));
  cr->addWidget(searching);
  auto* on = new Switch(host, m, "switch-auto-accept", QStringLiteral("Accept"), chips);
  on->setChecked(true);
  cr->addWidget(on, 0, Qt::AlignVCenter);
  cr->addWidget(new Switch(host, m, "switch-clip-sync", QStringLiteral("Sync"), chips), 0,
                Qt::AlignVCenter);
  // On and disabled at once, because a switch that is off would not show how the accent fill looks
  // when dimmed.
  auto* dis = new Switch(host, m, "switch-off", QStringLiteral("Off"), chips);
  dis->setChecked(true);
  dis->setEnabled(false);
  cr->addWidget(dis, 0, Qt::AlignVCenter);
  cr->addStretch();

  // A chip strip wider than its room scrolls.
  auto* scroll = section(host, col, QStringLiteral("Scroll view"));
  auto* strip = new ScrollView(host, Qt::Horizontal, scroll);
  auto* stripRow = rowLayout(strip->content(), 6);
  // Identifiers count from 0 and labels from 1, so the selected chip, peer-2, reads Laptop 3. Nine
  // chips are meant to exceed the row's width, so that the strip has something to scroll.
  for (int k = 0; k < 9; ++k) {
    stripRow->addWidget(new Chip(host, m, QStringLiteral("peer-%1").arg(k),
                                 QStringLiteral("Laptop %1").arg(k + 1), k == 2, Rgba(0x28CD41FF),
                                 strip->content()));
  }
  scroll->layout()->addWidget(strip);

  // Field, progress, a banner and a feed-like row.
  auto* misc = section(host, col, QStringLiteral("Field, progress, banner"));
  auto* mr = static_cast<QBoxLayout*>(misc->layout());
  // The section comes with a row; turning its direction makes the items below stack from top to
  // bottom without replacing the layout.
  mr->setDirection(QBoxLayout::TopToBottom);
  auto* fieldRow = new QHBoxLayout;
  fieldRow->setSpacing(8);
  // The stretch of 1 gives the field the spare width, while the button keeps its natural size.
  fieldRow->addWidget(
      new TextField(host, m, "quick-text-input", QStringLiteral("Type text to send…"), misc), 1);
  fieldRow->addWidget(new Button(host, m, "btn-send-text", Button::Kind::Neutral,
                                 Button::Size::Regular, QStringLiteral("Send"), Icon::Send, misc));
  mr->addLayout(fieldRow);
  mr->addWidget(new Text(host, QStringLiteral("Sending (2/5) a.txt · 40%"),
                         {.size = m.bodySize, .weight = 600, .align = Qt::AlignCenter}, misc));
  auto* bar = new ProgressBar(host, "progress-bar", 6, misc);
  // Matches the 40% in the line of text above, so the bar can be judged against a known value.
  bar->setValue(40);
  mr->addWidget(bar);
  // The text takes the spare width and may wrap to two lines, which shows how the button beside it
  // sits next to a taller neighbour.
  auto* banner = new Box(host, {.fill = Role::Inset, .radius = 12}, misc);
  auto* bl = rowLayout(banner, 8, 8, 12);
  bl->addWidget(new Text(host,
                         QStringLiteral("Local network access is off, so nearby devices cannot "
                                        "be found. Turn it on in the system settings."),
                         {.size = m.subSize, .maxLines = 2}, banner),
                1);
  bl->addWidget(new Button(host, m, "btn-open-settings", Button::Kind::Neutral, Button::Size::Small,
                           QStringLiteral("Open settings"), {}, banner));
  mr->addWidget(banner);
  auto* row = new Box(
      host, {.fill = Role::Surface, .border = Role::Border, .borderWidth = 1, .radius = 12}, misc);
  auto* rl = rowLayout(row, 10, 10, 12);
  rl->addWidget(new IconView(host, Icon::File, 18, Role::Accent, row));
  // Name and details share one column that takes the spare width, which pushes the two actions to
  // the right edge of the row.
  auto* texts = new QWidget(row);
  auto* tc = columnLayout(texts, 2);
  tc->addWidget(new Text(host, QStringLiteral("holiday-photos-2026-with-a-very-long-name.zip"),
                         {.size = m.bodySize, .weight = 500}, texts));
  auto* meta = new QHBoxLayout;
  meta->setSpacing(4);
  meta->addWidget(new IconView(host, Icon::ArrowDownLeft, 12, Role::MutedText, texts));
  meta->addWidget(new Text(host, QStringLiteral("From Studio-PC · 4.2 MB · 2 min ago"),
                           {.size = m.subSize, .color = Role::MutedText}, texts),
                  1);
  tc->addLayout(meta);
  rl->addWidget(texts, 1);
  rl->addWidget(new Button(host, m, "act-copy-file-1", Button::Kind::Neutral, Button::Size::Small,
                           QStringLiteral("Copy"), Icon::Copy, row));
  rl->addWidget(new IconButton(host, "act-reveal-1", Icon::FolderOpen, QStringLiteral("Reveal"),
                               m.iconBtnSz, 16, IconButton::Fill::None, row));
  mr->addWidget(row);

  // Simplified Chinese with its own face.
  auto* zh = new Text(host, QString::fromUtf8("正在搜索附近的设备… 接收已暂停 · 发送文件"),
                      {.size = m.bodySize, .color = Role::Text}, misc);
  mr->addWidget(zh);

  col->addSpacing(150);  // room for the toasts
  (void)cancel;
  return root;
}

// A surface of the main window's size with a settings-like sheet open over it.
QWidget* buildSheetPreview(ThemeHost& host, const uiMetrics& m) {
  // Has no parent, so the caller owns it and the sheet on it. It is given its size here, since
  // main does not resize this one as it does the gallery.
  auto* surface = new Box(host, {.fill = Role::Background});
  surface->resize(430, 540);
  auto* col = columnLayout(surface, 12, m.pad, m.pad);
  col->addWidget(new Text(host, QStringLiteral("The surface behind"), {.size = m.titleSize}));
  // Holds the line of text at the top, where it remains visible as part of the surface behind.
  col->addStretch();
  auto* sheet = new Sheet(host, surface, "settings-sheet", QStringLiteral("Settings"));
  auto* sc = columnLayout(sheet->content(), 14, 16, 16);
  // The header's widgets are made without a parent. They get one when the header joins the sheet's
  // layout, which hands them to the content widget.
  auto* header = new QHBoxLayout;
  header->addWidget(
      new Text(host, QStringLiteral("Settings"), {.size = m.titleSize, .weight = 600}), 1);
  header->addWidget(new IconButton(host, "btn-close-settings", Icon::X, QStringLiteral("Cancel"),
                                   m.iconBtnSz, 16, IconButton::Fill::None));
  sc->addLayout(header);
  sc->addWidget(new Text(host, QStringLiteral("Transfers and clipboard"),
                         {.size = m.subSize, .weight = 600, .color = Role::MutedText}));
  auto* box = new Box(host, {.fill = Role::Inset, .radius = 12});
  auto* bc = columnLayout(box, 10, 12, 12);
  // Each entry holds the identifier, the label and the initial state. The label is used twice, as
  // the text in the row and as the name passed to the switch.
  for (auto [id, label, on] :
       {std::tuple{"switch-clip-sync", "Sync the clipboard automatically", true},
        std::tuple{"switch-auto-accept", "Accept incoming content", true},
        std::tuple{"switch-save-clip-img", "Save received images to Downloads", false}}) {
    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    // Taking the spare width keeps the switches aligned at the right, and being allowed to shrink
    // lets a long label end in an ellipsis before it pushes its switch out.
    row->addWidget(new Text(host, QString::fromUtf8(label), {.size = m.bodySize, .shrink = true}),
                   1);
    auto* sw = new Switch(host, m, QString::fromLatin1(id), QString::fromUtf8(label));
    sw->setChecked(on);
    row->addWidget(sw);
    bc->addLayout(row);
  }
  // Left alignment keeps the button at its natural width; without it the column would stretch it
  // across the box.
  bc->addWidget(new Button(host, m, "btn-open-folder", Button::Kind::Neutral, Button::Size::Small,
                           QStringLiteral("Open receive folder"), Icon::FolderOpen),
                0, Qt::AlignLeft);
  sc->addWidget(box);
  // Opened while the surface is still hidden. The sheet keeps that state, so it appears together
  // with the surface when main shows it.
  sheet->setOpen(true);
  return surface;
}

}  // namespace

// Draws both appearances one after the other, the gallery first and the sheet second in each.
// Exits with 2 on a wrong number of arguments and with 1 when a gallery picture cannot be saved.
int main(int argc, char** argv) {
  // Has to happen before QApplication is constructed, since that is when Qt loads its platform
  // plugin. A platform that the caller has already chosen is kept.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  // Checked after QApplication has taken out the options it knows, so a call such as "-platform
  // offscreen OUTDIR" still leaves exactly two arguments.
  if (argc != 2) {
    std::fprintf(stderr, "usage: tessivo-ui-preview OUTDIR\n");
    return 2;
  }
  // Arguments arrive in the system's 8-bit encoding, so a path with accented letters needs this
  // conversion. The directory must exist already, as saving a picture does not create it.
  const QDir out(QString::fromLocal8Bit(argv[1]));
  const uiMetrics m = metricsFor(uiEnvironment{}, false);
  // Each pass has a host of its own with a fixed appearance, so the pictures do not depend on the
  // desktop's setting and nothing carries over from light to dark.
  for (Appearance a : {Appearance::Light, Appearance::Dark}) {
    ThemeHost host(brandTheme(), std::make_unique<FixedAppearance>(a));
    QWidget* gallery = buildGallery(host, m);
    host.track(gallery);
    // The width is fixed and the height comes from the content, so new sections make the picture
    // taller instead of being cut off.
    gallery->resize(720, gallery->sizeHint().height());
    FocusRings::install(gallery, host);
    // One hour is far longer than a run takes, so no toast can expire before the picture is made.
    auto* toasts = new ToastHost(host, gallery, {.duration = std::chrono::hours(1)});
    gallery->show();
    gallery->activateWindow();
    // Lets the layout and the activation of the window take place before focus is moved.
    QApplication::processEvents();
    // Keyboard focus on the cancel button shows its ring.
    if (auto* b = gallery->findChild<QWidget*>(QStringLiteral("btn-cancel-transfer"))) {
      // Rings are shown for keyboard focus only, so a Tab press is sent first. Wherever that press
      // takes the focus, the call after it puts it on the cancel button. sendEvent delivers at
      // once, so the event can live on the stack.
      QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);  // keyboard use begins
      QApplication::sendEvent(gallery, &tab);
      b->setFocus(Qt::TabFocusReason);
    }
    toasts->show(ToastTone::Info, QStringLiteral("Copied to clipboard"));
    toasts->show(ToastTone::Success, QStringLiteral("Received a.txt from Studio-PC"));
    toasts->show(ToastTone::Warning, QStringLiteral("Receiving is paused"));
    toasts->show(ToastTone::Error, QStringLiteral("Could not send: the device went away"));
    // The toasts were added after the last round of events, so another one lets them be laid out
    // before the grab.
    QApplication::processEvents();
    const QString name = a == Appearance::Dark ? "ui-preview-dark.png" : "ui-preview-light.png";
    if (!gallery->grab().save(out.filePath(name))) {
      std::fprintf(stderr, "tessivo-ui-preview: cannot write %s\n", qPrintable(name));
      return 1;
    }
    // Deleted by hand before the host leaves scope at the end of the pass, because the widgets
    // hold references to it.
    delete gallery;

    QWidget* sheetSurface = buildSheetPreview(host, m);
    host.track(sheetSurface);
    sheetSurface->show();
    // Gives the surface and the open sheet their final layout before the picture is taken.
    QApplication::processEvents();
    const QString sheetName =
        a == Appearance::Dark ? "ui-preview-sheet-dark.png" : "ui-preview-sheet-light.png";
    sheetSurface->grab().save(out.filePath(sheetName));
    // Must go before the host as well, for the same reason as the gallery.
    delete sheetSurface;
  }
  return 0;
}
