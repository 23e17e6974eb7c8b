#include "ui/brand.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QGlyphRun>
#include <QRawFont>
#include <QSignalSpy>
#include <QTextLayout>
#include <QWidget>

#include "ui/brand_host.hpp"

namespace tessivo::ui {
namespace {

struct RoleCase {
  const char* name;
  Role role;
  Rgba light;
  Rgba dark;
};

// Written out as hex, not through withAlpha, so a rounding slip in the alpha formula shows.
constexpr RoleCase kRoles[] = {
    {"background", Role::Background, 0xFAF8F6FF, 0x121110FF},
    {"surface", Role::Surface, 0xFFFFFFFF, 0x1C1A19FF},
    {"surface hover", Role::SurfaceHover, 0x1C19170A, 0xF5F2EF0F},
    {"surface pressed", Role::SurfacePressed, 0x1C191714, 0xF5F2EF1A},
    {"border", Role::Border, 0x1C19171C, 0xF5F2EF1F},
    {"text", Role::Text, 0x1C1917FF, 0xF5F2EFFF},
    {"muted text", Role::MutedText, 0x78716CFF, 0xF5F2EF94},
    {"accent", Role::Accent, 0xF25C33FF, 0xFF724CFF},
    {"accent hover", Role::AccentHover, 0xE04D25FF, 0xFF8563FF},
    {"accent pressed", Role::AccentPressed, 0xC9411CFF, 0xEB5E38FF},
    {"text on accent", Role::TextOnAccent, 0xFFFFFFFF, 0xFFFFFFFF},
    {"selection", Role::Selection, 0xF25C3333, 0xFF724C3D},
    {"focus ring", Role::FocusRing, 0xF25C3380, 0xFF724CB8},
    {"inset", Role::Inset, 0xF3EFECFF, 0x252220FF},
    {"raised", Role::Raised, 0xFFFFFFFF, 0x292524FF},
    {"field", Role::Field, 0xFFFFFFFF, 0x181615FF},
    {"fieldBorder", Role::FieldBorder, 0x1C191724, 0xF5F2EF26},
    {"accentFill", Role::AccentFill, 0xF25C33FF, 0xFF724CFF},
    // The accent tint over the surface: light F25C33 at 31/255 on white, dark FF724C at
    // 36/255 on 1C1A19, each channel rounded.
    {"selection tint", Role::SelectionTint, 0xFDEBE6FF, 0x3C2620FF},
};

TEST(BrandTheme, RunningThemeReadsBackEveryTabledColourInBothAppearances) {
  auto* source = new FixedAppearance(Appearance::Light);
  ThemeHost host(brandTheme(), std::unique_ptr<AppearanceSource>(source));
  for (Appearance a : {Appearance::Light, Appearance::Dark}) {
    source->set(a);
    ASSERT_EQ(host.appearance(), a);
    for (const auto& c : kRoles) {
      SCOPED_TRACE(std::string(c.name) + (a == Appearance::Dark ? " dark" : " light"));
      const Rgba want = a == Appearance::Dark ? c.dark : c.light;
      EXPECT_EQ(host.palette().color(c.role), want);
      EXPECT_EQ(fromQColor(host.color(c.role)), want);
      if (auto named = host.palette().named(c.name)) {
        EXPECT_EQ(*named, want);
      }
    }
    EXPECT_EQ(host.palette().named("accentFill"), host.palette().accent);
    EXPECT_FALSE(host.palette().named("surface"));
  }
  EXPECT_EQ(host.cornerRadius(), 12.0f);
}

TEST(BrandTheme, AlphaFractionsAndCompositing) {
  EXPECT_EQ(withAlpha(0x1C1917, 0.04f), 0x1C19170Au);
  EXPECT_EQ(withAlpha(0xF5F2EF, 0.10f), 0xF5F2EF1Au);  // 25.5 rounds up
  EXPECT_EQ(withAlpha(0xFFFFFF, -1.0f), 0xFFFFFF00u);
  EXPECT_EQ(withAlpha(0xFFFFFF, 7.0f), 0xFFFFFFFFu);
  EXPECT_EQ(compositeOver(0x00000000, 0x123456FF), 0x123456FFu);
  EXPECT_EQ(compositeOver(0xABCDEFFF, 0x123456FF), 0xABCDEFFFu);
  EXPECT_EQ(compositeOver(0xFFFFFF80, 0x00000000), 0xFFFFFF80u);  // nothing below
  EXPECT_EQ(compositeOver(0x00000000, 0x00000000), 0x00000000u);
}

TEST(BrandTheme, SwitchingAppearanceRepaintsTrackedWidgets) {
  auto* source = new FixedAppearance(Appearance::Light);
  ThemeHost host(brandTheme(), std::unique_ptr<AppearanceSource>(source));
  QWidget root;
  root.resize(20, 20);
  root.setAutoFillBackground(true);
  host.track(&root);
  QSignalSpy changed(&host, &ThemeHost::changed);

  EXPECT_EQ(root.grab().toImage().pixelColor(10, 10), QColor(0xFA, 0xF8, 0xF6));
  source->set(Appearance::Dark);
  EXPECT_EQ(changed.count(), 1);
  EXPECT_EQ(root.grab().toImage().pixelColor(10, 10), QColor(0x12, 0x11, 0x10));
  EXPECT_EQ(fromQColor(host.color(Role::Surface)), 0x1C1A19FFu);
  EXPECT_EQ(fromQColor(host.color(Role::Inset)), 0x252220FFu);
  source->set(Appearance::Dark);  // no change, no signal
  EXPECT_EQ(changed.count(), 1);
}

TEST(BrandTheme, PaletteAppearanceFollowsTheApplicationPalette) {
  const QPalette original = QApplication::palette();
  auto* source = new PaletteAppearance;
  ASSERT_EQ(source->current(), Appearance::Light);  // offscreen starts with Qt's light palette
  ThemeHost host(brandTheme(), std::unique_ptr<AppearanceSource>(source));
  QSignalSpy changed(&host, &ThemeHost::changed);

  QPalette dark = original;
  dark.setColor(QPalette::Window, QColor(0x20, 0x20, 0x20));
  QApplication::setPalette(dark);
  EXPECT_EQ(host.appearance(), Appearance::Dark);
  EXPECT_EQ(fromQColor(host.color(Role::Surface)), 0x1C1A19FFu);

  QApplication::setPalette(original);
  EXPECT_EQ(host.appearance(), Appearance::Light);
  EXPECT_EQ(changed.count(), 2);
}

TEST(Metrics, ColumnsByFormFactor) {
  const uiMetrics desktop{false, 16, 15, 13, 12, 6, 12, 28};
  uiMetrics panel = desktop;
  panel.pad = 12;
  panel.compact = true;
  const uiMetrics touch{true, 16, 17, 15, 13, 9, 14, 36};
  struct Case {
    const char* name;
    uiEnvironment env;
    bool compact;
    uiMetrics want;
  } cases[] = {
      {"main window", {}, false, desktop},
      {"tray panel", {}, true, panel},
      {"touch screen as primary pointer", {.touchPointer = true}, false, touch},
      {"touch ignores compact", {.touchPointer = true}, true, touch},
      {"mobile layer", {.mobileLayer = true}, true, touch},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(metricsFor(c.env, c.compact), c.want);
  }
}

// The family of the face that actually draws the first glyph of text in font.
QString drawingFamily(const QFont& font, const QString& text) {
  QTextLayout layout(text, font);
  layout.beginLayout();
  layout.createLine();
  layout.endLayout();
  const auto runs = layout.glyphRuns();
  return runs.isEmpty() ? QString() : runs.first().rawFont().familyName();
}

TEST(Fonts, SimplifiedChineseDrawsWithItsOwnFace) {
  struct Case {
    const char* tag;
    bool cjk;
  } cases[] = {{"zh-Hans", true}, {"zh", true},       {"zh-Hans-CN", true},
               {"en", false},     {"zh-Hant", false}, {"zh-TW", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tag);
    const auto families = fontFamiliesFor(c.tag);
    EXPECT_EQ(!families.empty(), c.cjk);
    if (c.cjk) {
      EXPECT_NE(std::ranges::find(families, "Noto Sans CJK SC"), families.end());
    }
  }

  ThemeHost host(brandTheme(), std::make_unique<FixedAppearance>(Appearance::Light));
  host.setLanguage(QStringLiteral("zh-Hans"));
  // "接收" (receive): the face that draws it must be the Simplified Chinese one that
  // scripts/setup installs, not a box and not the Japanese forms.
  EXPECT_EQ(drawingFamily(host.font(13), QString::fromUtf8("接收")),
            QStringLiteral("Noto Sans CJK SC"));
  // Latin text keeps the default face in every language.
  EXPECT_EQ(drawingFamily(host.font(13), QStringLiteral("Send")),
            drawingFamily(QApplication::font(), QStringLiteral("Send")));
}

}  // namespace
}  // namespace tessivo::ui
