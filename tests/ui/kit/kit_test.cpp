/*
 * Drives the widgets of the UI kit as a user would and checks what they paint, report and focus. A
 * fresh fixture for each test owns a theme host, whose light or dark appearance the test sets by
 * hand, and a window made on first use. Tests build widgets against that host, put them into the
 * window's row and show it where painting, layout or focus matter. They then send mouse, key and
 * wheel events and compare pixels, signal counts, geometry or the focus widget. Work that Qt
 * defers to the event loop is waited for before it is checked.
 */
#include "ui/kit/kit.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QBoxLayout>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>
#include <cmath>

#include "ui/brand_host.hpp"
#include "ui/kit/focus.hpp"
#include "ui/kit/sheet.hpp"
#include "ui/kit/toast.hpp"

namespace tessivo::ui {
namespace {

// Member order matters here. m_source is set first, because the constructor hands it on to host,
// and m_window comes last, so the widgets are destroyed while the host they were built with still
// exists.
class Kit : public testing::Test {
 protected:
  // The source is created as a raw pointer so that the fixture can go on switching it after the
  // unique_ptr has passed its ownership to the host.
  Kit()
      : m_source(new FixedAppearance(Appearance::Light)),
        host(brandTheme(), std::unique_ptr<AppearanceSource>(m_source)) {}

  // Goes through the source and not the host, so a test exercises the path by which a change of
  // appearance reaches widgets that already exist.
  void setAppearance(Appearance a) { m_source->set(a); }

  // A shown, active window holding the widgets that the test adds to its row.
  QWidget* window() {
    // The first call makes the window and later calls return the same one, so a test may add
    // widgets before or after it asks for the window itself. Tracking comes at creation, which
    // lets the window's own palette follow the theme.
    if (!m_window) {
      m_window = std::make_unique<QWidget>();
      m_window->resize(480, 200);
      host.track(m_window.get());
      rowLayout(m_window.get(), 8, 10, 10);
    }
    return m_window.get();
  }
  // Adding to the layout makes the window the widget's parent and owner, so tests keep plain
  // pointers and delete nothing. The pointer comes back with its own type, so making and adding
  // fit in one expression.
  template <typename W>
  W* add(W* w) {
    window()->layout()->addWidget(w);
    return w;
  }
  // ASSERT_TRUE returns without a value when it fails, so this helper has to be void. Waiting for
  // activation matters because focus and key events depend on an active window.
  void showWindow() {
    window()->show();
    window()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window()));
  }

  // Renders the widget afresh on each call, so a change of state needs no wait for a repaint. The
  // point is relative to the widget and indexes image pixels, which agree with widget coordinates
  // at a device pixel ratio of 1.
  static QColor pixel(QWidget* w, QPoint at) { return w->grab().toImage().pixelColor(at); }

  // Owned by host, so it must not be deleted here nor used once host is gone.
  FixedAppearance* m_source;
  ThemeHost host;
  uiMetrics metrics = metricsFor({}, false);
  std::unique_ptr<QWidget> m_window;
};

TEST_F(Kit, ElementIdentifiersAreObjectAndAccessibleNames) {
  auto* send = add(new Button(host, metrics, "btn-send-files", Button::Kind::Primary,
                              Button::Size::Regular, "Send files", Icon::Plus));
  auto* settings = add(new IconButton(host, "btn-settings", Icon::Settings, "Settings", 28, 16,
                                      IconButton::Fill::Raised));
  auto* chip = add(new Chip(host, metrics, "peer-all", "All (3)", true, Rgba(0x28CD41FF)));
  auto* sw = add(new Switch(host, metrics, "switch-login", "Launch at login"));
  auto* field = add(new TextField(host, metrics, "quick-text-input", "Type text"));
  auto* bare = add(new Pressable(host, "drop-hero", "", {}));
  auto* bar = add(new ProgressBar(host, "progress-bar"));
  // The accessible name is the label in most rows, but for drop-hero it is the identifier itself,
  // so that assistive tools still have something to announce.
  struct Case {
    QWidget* w;
    const char* id;
    const char* accessible;
  } cases[] = {
      {send, "btn-send-files", "Send files"},
      {settings, "btn-settings", "Settings"},
      {chip, "peer-all", "All (3)"},
      {sw, "switch-login", "Launch at login"},
      {field, "quick-text-input", "Type text"},
      {bare, "drop-hero", "drop-hero"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(c.w->objectName(), QString::fromLatin1(c.id));
    EXPECT_EQ(c.w->accessibleName(), QString::fromUtf8(c.accessible));
    // Looking the widget up by its identifier must give this very widget, which is how other code
    // and UI tests can reach a control.
    EXPECT_EQ(window()->findChild<QWidget*>(QString::fromLatin1(c.id)), c.w);
  }
  EXPECT_EQ(bar->objectName(), QStringLiteral("progress-bar"));
  // Setting the identifier a second time must leave a name that was given in between, or progress
  // text would be replaced by the bare identifier.
  bar->setAccessibleName("Sending a.txt · 40%");
  setElementId(bar, "progress-bar");  // keeps a label of its own
  EXPECT_EQ(bar->accessibleName(), QStringLiteral("Sending a.txt · 40%"));
}

TEST_F(Kit, SwitchingAppearanceRepaintsRolesWithoutRebuilding) {
  auto* surface = add(new Box(host, {.fill = Role::Surface}));
  auto* inset = add(new Box(host, {.fill = Role::Inset, .radius = 12}));
  auto* muted = add(new IconView(host, Icon::Plus, 24, Role::Text));
  // At 40 by 40 the sample point (20, 20) is the centre, clear of the corners that the radius of
  // 12 rounds off.
  surface->setFixedSize(40, 40);
  inset->setFixedSize(40, 40);
  showWindow();
  EXPECT_EQ(pixel(surface, {20, 20}), QColor(0xFF, 0xFF, 0xFF));
  EXPECT_EQ(pixel(inset, {20, 20}), QColor(0xF3, 0xEF, 0xEC));
  // The centre of the 24-point plus is where its strokes cross, so the sample lands on the icon's
  // colour. Comparing rgb() leaves alpha out of it.
  EXPECT_EQ(pixel(muted, {12, 12}).rgb(), QColor(0x1C, 0x19, 0x17).rgb());

  // The same three widgets are sampled again after the switch. They must look their role up anew,
  // since a colour kept from construction would still be the light one.
  setAppearance(Appearance::Dark);
  EXPECT_EQ(pixel(surface, {20, 20}), QColor(0x1C, 0x1A, 0x19));
  EXPECT_EQ(pixel(inset, {20, 20}), QColor(0x25, 0x22, 0x20));
  EXPECT_EQ(pixel(muted, {12, 12}).rgb(), QColor(0xF5, 0xF2, 0xEF).rgb());
  // The window's own ground follows too, through the tracked palette.
  EXPECT_EQ(window()->palette().color(QPalette::Window), QColor(0x12, 0x11, 0x10));
}

TEST_F(Kit, ChipShowsSelectionTintAndAccentBorderOnlyWhenSelected) {
  auto* chip = add(new Chip(host, metrics, "peer-1", "Studio-PC", false, Rgba(0x28CD41FF)));
  showWindow();
  // Two samples tell fill from border: one lies 6 pixels in from the right edge at half height,
  // the other in the topmost pixel row at half width, where the border runs.
  const QPoint inside(chip->width() - 6, chip->height() / 2);  // right of the label
  const QPoint edge(chip->width() / 2, 0);
  struct Case {
    Appearance a;
    bool selected;
    QColor fill;
  } cases[] = {
      {Appearance::Light, false, QColor(0xFF, 0xFF, 0xFF)},
      {Appearance::Light, true, QColor(0xFD, 0xEB, 0xE6)},
      {Appearance::Dark, false, QColor(0x1C, 0x1A, 0x19)},
      {Appearance::Dark, true, QColor(0x3C, 0x26, 0x20)},
  };
  // One chip goes through the four combinations in turn, so the test also covers leaving a state:
  // the dark unselected row follows a selected one and must lose both tint and accent.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.a == Appearance::Dark ? "dark" : "light") << " "
                                    << (c.selected ? "selected" : "unselected"));
    setAppearance(c.a);
    chip->setSelected(c.selected);
    EXPECT_EQ(pixel(chip, inside), c.fill);
    const QColor border = pixel(chip, edge);
    const QColor accent = host.color(Role::Accent);
    // Comparing the match with the selected flag checks both directions. A selected chip must have
    // the accent border, and an unselected one fails if it has it.
    EXPECT_EQ(border.rgb() == accent.rgb(), c.selected) << border.name().toStdString();
  }
}

TEST_F(Kit, SwitchReportsOnlyTheUsersFlips) {
  auto* sw = add(new Switch(host, metrics, "switch-auto-accept", "Accept"));
  showWindow();
  // QAbstractButton emits clicked for user activation but not for setChecked, which is why a
  // handler on this signal can write to the model without being triggered by the model's own
  // updates.
  QSignalSpy clicked(sw, &QAbstractButton::clicked);
  sw->setChecked(true);  // a value from the model, not a flip
  EXPECT_EQ(clicked.count(), 0);

  // The switch was set on just before, so the click turns it off and the signal carries false.
  // Space then turns it on again and the second signal carries true.
  QTest::mouseClick(sw, Qt::LeftButton);
  ASSERT_EQ(clicked.count(), 1);
  EXPECT_EQ(clicked.at(0).at(0).toBool(), false);
  sw->setFocus(Qt::TabFocusReason);
  QTest::keyClick(sw, Qt::Key_Space);
  ASSERT_EQ(clicked.count(), 2);
  EXPECT_EQ(clicked.at(1).at(0).toBool(), true);

  // Once disabled, the switch must ignore the click altogether: the count stays at 2 and the value
  // stays on, as Space left it.
  sw->setEnabled(false);
  QTest::mouseClick(sw, Qt::LeftButton);
  EXPECT_EQ(clicked.count(), 2);
  EXPECT_TRUE(sw->isChecked());
}

TEST_F(Kit, ButtonsPressWithMouseSpaceAndReturnButNotWhenDisabled) {
  auto* b = add(new Button(host, metrics, "btn-send-text", Button::Kind::Neutral,
                           Button::Size::Regular, "Send", Icon::Send));
  auto* i = add(new IconButton(host, "btn-close-settings", Icon::X, "Cancel", 28, 16,
                               IconButton::Fill::None));
  // This Pressable has no content in the test, so it gets a size by hand and the click at its
  // centre has an area to hit.
  auto* p = add(new Pressable(host, "btn-send-photos", "Photos", {.fill = Role::Accent}));
  p->setFixedSize(60, 40);
  showWindow();
  // A new spy for each control starts the count at zero, so one mouse click, one Space and one
  // Return must add up to exactly 3.
  for (QAbstractButton* w : std::initializer_list<QAbstractButton*>{b, i, p}) {
    SCOPED_TRACE(w->objectName().toStdString());
    QSignalSpy clicked(w, &QAbstractButton::clicked);
    QTest::mouseClick(w, Qt::LeftButton);
    w->setFocus(Qt::TabFocusReason);
    QTest::keyClick(w, Qt::Key_Space);
    QTest::keyClick(w, Qt::Key_Return);
    // The count is polled for up to a second because a key press may be answered with an animated
    // click, which is delivered later from the event loop.
    EXPECT_TRUE(QTest::qWaitFor([&] { return clicked.count() == 3; }, 1000));
    w->setEnabled(false);
    QTest::mouseClick(w, Qt::LeftButton);
    QTest::keyClick(w, Qt::Key_Return);
    QTest::qWait(150);  // an animated click would land by now
    EXPECT_EQ(clicked.count(), 3);
  }
}

TEST_F(Kit, FocusRingShowsForKeyboardFocusOnly) {
  auto* first = add(new Button(host, metrics, "btn-send-files", Button::Kind::Primary,
                               Button::Size::Regular, "Send files", Icon::Plus));
  auto* second = add(new IconButton(host, "btn-settings", Icon::Settings, "Settings", 28, 16,
                                    IconButton::Fill::Raised));
  auto* sw = add(new Switch(host, metrics, "switch-login", "Login"));
  auto* field = add(new TextField(host, metrics, "quick-text-input", "Type"));
  // Installed before the window is shown, so the focus that opening gives to the first control is
  // already covered by the check that it has no ring.
  auto* rings = FocusRings::install(window(), host);
  showWindow();

  // Opening the window focuses the first control without a ring; Tab walks every control
  // in order and rings each.
  ASSERT_EQ(QApplication::focusWidget(), first);
  EXPECT_EQ(rings->ringed(), nullptr);
  // Each key goes to whichever widget has focus at that moment, so every Tab starts where the last
  // one ended, as it does for a user.
  for (QWidget* next : std::initializer_list<QWidget*>{second, sw}) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), next);
    EXPECT_EQ(rings->ringed(), next);
  }
  for (QWidget* next : std::initializer_list<QWidget*>{field}) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), next);
  }
  // The field marks focus with its own border; the overlay draws nothing for it.
  EXPECT_EQ(rings->ringed(), nullptr);
  // Stepping back from the field puts the ring on the switch again, which the geometry and colour
  // checks below need.
  QTest::keyClick(field, Qt::Key_Backtab);
  ASSERT_EQ(rings->ringed(), sw);
  // The ring lies outside the element, so that it shows on any fill, and is painted.
  const QRectF ring = rings->ringRect();
  // The switch's rectangle is mapped into the window's coordinates, the same space as the ring's
  // rectangle and the grabbed image. The ring must enclose it with at least 2 pixels to spare on
  // each side.
  const QRect swRect(sw->mapTo(window(), QPoint(0, 0)), sw->size());
  EXPECT_TRUE(ring.contains(QRectF(swRect).adjusted(-2, -2, 2, 2)));
  const QColor above = window()->grab().toImage().pixelColor(swRect.center().x(), swRect.top() - 2);
  const QColor want = toQColor(host.palette().accent);
  // The three channel differences are summed and may reach 6, which leaves room for antialiasing.
  // A pixel off by 2 in each channel still passes, while a sum of 7 fails.
  EXPECT_LE(std::abs(above.red() - want.red()) + std::abs(above.green() - want.green()) +
                std::abs(above.blue() - want.blue()),
            6)
      << above.name().toStdString() << " above the switch, want " << want.name().toStdString();

  // The ring is on the switch at this point, so the click has to remove it and must not give one
  // to the clicked button either.
  QTest::mouseClick(second, Qt::LeftButton);
  EXPECT_EQ(rings->ringed(), nullptr);
}

TEST_F(Kit, TextElidesOneLineAndLimitsWrappedLines) {
  const QString longText = "holiday-photos-2026-with-a-very-long-name-that-does-not-fit.zip";
  auto* one = add(new Text(host, longText, {.size = 13, .shrink = true}));
  auto* two = add(new Text(host,
                           "Local network access is off, so nearby devices cannot be "
                           "found. Turn it on in the system settings to see them here.",
                           {.size = 12, .maxLines = 2}));
  auto* fits = add(new Text(host, "Send", {.size = 13}));
  window()->resize(300, 200);
  showWindow();
  // A one-line text that may shrink goes down to an ellipsis, so that a row never pushes
  // out its buttons; one that may not keeps its width.
  EXPECT_LT(one->minimumSizeHint().width(), 20);
  // Equal minimum and preferred widths mean that a layout cannot squeeze this text below its full
  // length.
  EXPECT_EQ(fits->minimumSizeHint().width(), fits->sizeHint().width());
  // The file name is far longer than 120 pixels, so the text has to be cut. U+2026 is the single
  // ellipsis character, not three dots.
  one->setFixedWidth(120);
  ASSERT_EQ(one->visibleLines().size(), 1);
  EXPECT_TRUE(one->visibleLines().first().endsWith(QChar(0x2026)));
  EXPECT_EQ(fits->visibleLines(), QStringList{"Send"});

  two->setFixedWidth(160);
  QApplication::processEvents();
  const QStringList lines = two->visibleLines();
  ASSERT_EQ(lines.size(), 2);
  EXPECT_TRUE(lines.last().endsWith(QChar(0x2026)));
  EXPECT_EQ(two->heightForWidth(160), 2 * QFontMetrics(two->font()).lineSpacing());

  // A title and a body on lines of their own, as a toast shows them.
  auto* titled = add(new Text(host, "Text from desk1\nhello", {.size = 13, .maxLines = 3}));
  // Both parts fit into 300 pixels, so the line feed alone causes the break. The height follows
  // the 2 lines in use and not the limit of 3.
  titled->setFixedWidth(300);
  QApplication::processEvents();
  EXPECT_EQ(titled->visibleLines(), (QStringList{"Text from desk1", "hello"}));
  // The fractional line spacing is rounded up per line before multiplying: a spacing of 15.3 would
  // give 2 * 16 = 32, not 31.
  EXPECT_EQ(titled->heightForWidth(300),
            2 * int(std::ceil(QFontMetricsF(titled->font()).lineSpacing())));
}

TEST_F(Kit, HorizontalScrollViewKeepsItsContentWidthAndScrolls) {
  auto* strip = add(new ScrollView(host, Qt::Horizontal));
  auto* row = rowLayout(strip->content(), 6);
  std::vector<Chip*> chips;
  for (int i = 0; i < 8; ++i) {
    chips.push_back(new Chip(host, metrics, QStringLiteral("peer-%1").arg(i),
                             QStringLiteral("Device %1").arg(i), i == 0, Rgba(0x28CD41FF)));
    row->addWidget(chips.back());
  }
  window()->resize(300, 120);
  showWindow();
  // Chips keep their full labels; the strip scrolls instead of squeezing them.
  for (Chip* c : chips) EXPECT_EQ(c->label()->visibleLines().first(), c->label()->text());
  // Content wider than the viewport together with a scroll range above zero shows that the layout
  // let the row overflow instead of shrinking it.
  EXPECT_GT(strip->content()->width(), strip->viewport()->width());
  EXPECT_GT(strip->horizontalScrollBar()->maximum(), 0);
  // No bar takes room: the strip is as tall as a chip, and an ordinary wheel scrolls it.
  EXPECT_EQ(strip->height(), chips.front()->height());
  EXPECT_EQ(strip->viewport()->height(), chips.front()->height());
  // An angle delta of -120 on the vertical axis is one notch down on an ordinary mouse wheel. The
  // strip has to turn it into horizontal movement, since such a mouse sends no horizontal delta.
  QWheelEvent wheel(QPointF(10, 10), strip->mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, -120),
                    Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(strip->viewport(), &wheel);
  EXPECT_GT(strip->horizontalScrollBar()->value(), 0);
  strip->ensureWidgetVisible(chips.back());
  EXPECT_EQ(strip->horizontalScrollBar()->value(), strip->horizontalScrollBar()->maximum());
  // The edge fades where more chips lie: at the start now, not at the end.
  QWidget* fades[2] = {};
  // The fades have no names, so they are picked out as the strip's direct children that let mouse
  // events through. findChildren returns them in child order, which puts the start fade before the
  // end fade.
  int n = 0;
  for (QWidget* c : strip->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    if (c->testAttribute(Qt::WA_TransparentForMouseEvents) && n < 2) fades[n++] = c;
  }
  ASSERT_EQ(n, 2);
  EXPECT_TRUE(fades[0]->isVisible());
  EXPECT_FALSE(fades[1]->isVisible());
}

TEST_F(Kit, AVerticalListWithAGutterKeepsItsWidthWhenItsBarComesAndGoes) {
  auto* list = add(new ScrollView(host, Qt::Vertical));
  list->setGutter(10);
  auto* col = columnLayout(list->content(), 4);
  std::vector<QWidget*> rows;
  const auto addRow = [&] {
    auto* r = new Box(host, {.fill = Role::Surface});
    r->setFixedHeight(40);
    col->addWidget(r);
    rows.push_back(r);
  };
  addRow();
  window()->resize(300, 160);
  showWindow();
  // The width is taken while a single row fits and no bar is needed. The gutter is already set
  // aside then: a list 280 wide has rows of 270.
  const int width = rows.front()->width();
  EXPECT_EQ(width, list->width() - 10);
  // Nine rows of 40 with eight gaps of 4 need 392 pixels, well over the window's height of 160, so
  // the bar has to appear. The new range is waited for because layout runs from the event loop.
  for (int i = 0; i < 8; ++i) addRow();
  ASSERT_TRUE(QTest::qWaitFor([&] { return list->verticalScrollBar()->maximum() > 0; }));
  ASSERT_GT(list->verticalScrollBar()->maximum(), 0);
  // The bar must take its room from the gutter. If it took it from the content, the rows would
  // jump sideways whenever the list began or ceased to overflow.
  EXPECT_EQ(rows.front()->width(), width);
}

TEST_F(Kit, TabStopsFollowTheWidgetTreeNotTheOrderOfMaking) {
  auto* box = add(new QWidget);
  rowLayout(box, 4);
  auto* late = new Button(host, metrics, "late", Button::Kind::Neutral, Button::Size::Small, "L");
  auto* early =
      add(new Button(host, metrics, "early", Button::Kind::Neutral, Button::Size::Small, "E"));
  auto* hidden =
      add(new Button(host, metrics, "hidden", Button::Kind::Neutral, Button::Size::Small, "H"));
  auto* off =
      add(new Button(host, metrics, "off", Button::Kind::Neutral, Button::Size::Small, "O"));
  // The window is not shown in this test, so a control must be left out for being hidden itself or
  // disabled, not merely for being off screen.
  hidden->hide();
  off->setEnabled(false);
  box->layout()->addWidget(late);  // made first, placed into the box that comes first
  (void)early;
  QStringList ids;
  // The box was added to the window first, so its button leads although it joined the box last.
  // Expected are the two usable buttons in the order of the tree.
  for (QWidget* w : tabStops(window())) ids << w->objectName();
  EXPECT_EQ(ids, (QStringList{"late", "early"}));
}

TEST_F(Kit, SheetTakesFocusKeepsTabInsideAndAsksToBeDismissed) {
  auto* behind = add(new Button(host, metrics, "btn-settings", Button::Kind::Neutral,
                                Button::Size::Regular, "Settings"));
  window()->resize(440, 560);
  // Declared in the test body, the sheet is destroyed before the window that the fixture owns.
  Sheet sheet(host, window(), "settings-sheet", "Settings");
  auto* col = columnLayout(sheet.content(), 14, 16, 16);
  auto* close =
      new IconButton(host, "btn-close-settings", Icon::X, "Cancel", 28, 16, IconButton::Fill::None);
  auto* sw = new Switch(host, metrics, "switch-auto-accept", "Accept");
  col->addWidget(close);
  col->addWidget(sw);
  showWindow();
  // The button behind gets focus before the sheet opens, so that closing has a known place to
  // return it to.
  behind->setFocus(Qt::TabFocusReason);
  QSignalSpy dismissed(&sheet, &Sheet::dismissed);

  sheet.setOpen(true);
  ASSERT_TRUE(sheet.isOpen());
  // The sheet itself spans the whole window and serves as the backdrop, while the identifier and
  // the accessible name belong to the panel inside it.
  EXPECT_EQ(sheet.geometry(), window()->rect());
  EXPECT_EQ(sheet.panel()->objectName(), QStringLiteral("settings-sheet"));
  EXPECT_EQ(sheet.panel()->accessibleName(), QStringLiteral("Settings"));
  EXPECT_TRUE(window()->rect().contains(sheet.panel()->geometry()));
  // As tall as its content, so that nothing inside needs scrolling.
  EXPECT_GE(sheet.panel()->height(), sheet.content()->layout()->totalSizeHint().height());
  EXPECT_EQ(QApplication::focusWidget(), close);
  QTest::keyClick(close, Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), sw);
  QTest::keyClick(sw, Qt::Key_Tab);  // wraps inside, never to the surface behind
  EXPECT_EQ(QApplication::focusWidget(), close);

  // Escape and a backdrop click each ask once, so the count goes to 1 and then 2. A click on the
  // panel, whose point is relative to the panel, must not count as one on the backdrop.
  QTest::keyClick(close, Qt::Key_Escape);
  EXPECT_EQ(dismissed.count(), 1);
  QTest::mouseClick(&sheet, Qt::LeftButton, {}, QPoint(5, 5));  // the backdrop
  EXPECT_EQ(dismissed.count(), 2);
  QTest::mouseClick(sheet.panel(), Qt::LeftButton, {}, QPoint(60, 5));  // the panel
  EXPECT_EQ(dismissed.count(), 2);
  EXPECT_TRUE(sheet.isOpen());  // the owner decides

  sheet.setOpen(false);
  EXPECT_FALSE(sheet.isOpen());

  // Closing gives focus back to the control that had it before, so a keyboard user goes on from
  // the same place.
  EXPECT_EQ(QApplication::focusWidget(), behind);

  // Opened and closed while its window is hidden (the tray panel): closed when it shows.
  window()->hide();
  // The open state is kept apart from visibility: the sheet counts as open although its window is
  // hidden. Closing must take effect there too, or the sheet would turn up when the window is next
  // shown.
  sheet.setOpen(true);
  EXPECT_TRUE(sheet.isOpen());
  sheet.setOpen(false);
  window()->show();
  EXPECT_FALSE(sheet.isVisible());
}

TEST_F(Kit, ToastsStackAtTheBottomCentreInFourTonesAndGoAway) {
  QWidget surface;
  surface.resize(440, 560);
  // A short life of 200 ms keeps the expiry check quick, and a limit of 3 lets the fourth toast
  // push one out.
  ToastHost toasts(host, &surface, {.duration = std::chrono::milliseconds(200), .maxVisible = 3});
  surface.show();
  toasts.show(ToastTone::Info, "Copied");
  toasts.show(ToastTone::Success, "Received a.txt");
  toasts.show(ToastTone::Warning, "Receiving is paused");
  ASSERT_EQ(toasts.toasts().size(), 3);
  EXPECT_EQ(toasts.objectName(), QStringLiteral("toast-host"));
  // One pixel of difference is allowed because the centres are whole numbers and round differently
  // for odd and even widths. With a height of 560 the bottom edge must lie above 536 and at most
  // at 560.
  EXPECT_LE(std::abs(toasts.geometry().center().x() - surface.rect().center().x()), 1);
  EXPECT_GT(toasts.geometry().bottom(), surface.height() - 24);
  EXPECT_LE(toasts.geometry().bottom(), surface.height());
  // Newest at the bottom.
  EXPECT_LT(toasts.toasts()[0]->y(), toasts.toasts()[2]->y());

  toasts.show(ToastTone::Error, "Could not send");  // the oldest gives way
  QStringList tones;
  // The info toast was the first in, so it is the one missing. Each toast carries its tone as a
  // dynamic property, which the test reads instead of comparing colours.
  for (QWidget* t : toasts.toasts()) tones << t->property("tone").toString();
  EXPECT_EQ(tones, (QStringList{"success", "warning", "error"}));
  EXPECT_EQ(toasts.toasts().last()->accessibleName(), QStringLiteral("Could not send"));

  // A click removes that toast at once, from 3 to 2, without waiting for its time. The other two
  // run out by themselves, with up to 2 seconds allowed for slow machines.
  QTest::mouseClick(toasts.toasts().first(), Qt::LeftButton, {}, QPoint(20, 20));
  EXPECT_EQ(toasts.toasts().size(), 2);
  EXPECT_TRUE(QTest::qWaitFor([&] { return toasts.toasts().isEmpty(); }, 2000));
  EXPECT_FALSE(toasts.isVisible());  // nothing left to catch clicks on the surface
}

}  // namespace
}  // namespace tessivo::ui
