// The brand theme (two palettes of roles and named colours, the corner radius), the size
// metrics every render function receives, and the font families per language. Plain
// values: the live appearance is ThemeHost's business (brand_host.hpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

namespace tessivo::ui {

// Packed colour, 0xRRGGBBAA (alpha is the least significant byte).
using Rgba = std::uint32_t;

// Adds an alpha byte to an #RRGGBB value. Rounded in float as round-half-up of f * 255
// (f clamped to 0..1), so computed colours match the palette's literal values.
constexpr Rgba withAlpha(std::uint32_t rgb, float f) {
  const float c = f < 0.0f ? 0.0f : (f > 1.0f ? 1.0f : f);
  return (rgb << 8) | static_cast<std::uint32_t>(c * 255.0f + 0.5f);
}
constexpr Rgba opaque(std::uint32_t rgb) { return (rgb << 8) | 0xFF; }
constexpr std::uint32_t alphaOf(Rgba c) { return c & 0xFF; }

// src composited source-over on dst, each channel rounded to the nearest byte.
Rgba compositeOver(Rgba src, Rgba dst);

// The luminance contrast of two opaque colours (alpha ignored): 1 to 21.
double contrastRatio(Rgba a, Rgba b);

// What small text needs against its ground to be read by most eyes, and what a control's
// edge or a bold label on a fill needs to be told from what surrounds it.
inline constexpr double kSmallTextContrast = 4.5;
inline constexpr double kGraphicContrast = 3.0;

enum class Appearance { Light, Dark };

// What a widget colours itself with, resolved against the current palette at paint time
// so that a change of appearance repaints without rebuilding anything.
enum class Role {
  Background,
  Surface,
  SurfaceHover,
  SurfacePressed,
  Border,
  Text,
  MutedText,
  Accent,
  AccentHover,
  AccentPressed,
  TextOnAccent,
  Selection,
  FocusRing,
  // Named colours.
  Inset,
  Raised,
  Field,
  FieldBorder,
  AccentFill,
  // Derived: the accent tint composited on the surface (selected chips, live drop zone).
  SelectionTint,
  // Derived: the accent as small text on a selection-filled badge, deepened (light) or
  // lifted (dark) toward the text colour just enough to read there.
  AccentText,
  // Kept at the toolkit's defaults by the brand; toast tones and scroll bars use them.
  Danger,
  Warning,
  Success,
  Scrollbar,
};

// A colour a widget asks for: nothing (transparent), a role, or a fixed colour such as
// the status dots' green and orange.
using Ink = std::variant<std::monostate, Role, Rgba>;

struct Palette {
  Rgba background;
  Rgba surface;
  Rgba surfaceHover;  // translucent: laid over the element's own fill
  Rgba surfacePressed;
  Rgba border;
  Rgba text;
  Rgba mutedText;
  Rgba accent;
  Rgba accentHover;
  Rgba accentPressed;
  Rgba textOnAccent;
  Rgba selection;
  Rgba focusRing;
  Rgba danger;
  Rgba warning;
  Rgba success;
  Rgba scrollbar;
  // The named colours, set after the roles; looked up by name through named().
  Rgba inset;
  Rgba raised;
  Rgba field;
  Rgba fieldBorder;
  Rgba accentFill;
  // Alpha of the accent tint that the selection tint lays over the surface, and whether
  // the tint is taken from "accentFill" rather than the accent.
  float tintAlpha;
  bool tintFromAccentFill;

  Rgba color(Role role) const;
  // "inset", "raised", "field", "fieldBorder" or "accentFill"; nothing for other names.
  std::optional<Rgba> named(std::string_view name) const;
  // The accent tint composited source-over on the surface.
  Rgba selectionTint() const;
  // The accent mixed toward the text colour in steps until it reaches kSmallTextContrast
  // on the selection laid over the selection tint, the harder of a badge's two grounds.
  Rgba accentText() const;
};

struct Theme {
  Palette light;
  Palette dark;
  float cornerRadius;

  const Palette& palette(Appearance a) const { return a == Appearance::Dark ? dark : light; }
};

// The brand theme: both palettes and the 12-point corner radius.
Theme brandTheme();

// The size set every render function receives, in points (device-independent pixels).
struct uiMetrics {
  bool touch;
  float pad;
  float titleSize;
  float bodySize;
  float subSize;
  float pillPadV;
  float pillPadH;
  float iconBtnSz;
  bool compact = false;  // the tray panel's column: less room, so a lighter hero

  friend bool operator==(const uiMetrics&, const uiMetrics&) = default;
};

// What metricsFor needs to know of the environment; currentEnvironment()
// (brand_host.hpp) asks the running toolkit, tests build it by hand.
struct uiEnvironment {
  bool touchPointer = false;  // the primary pointer is a touch screen
  bool mobileLayer = false;   // the mobile platform layer is available
};

// The touch column when the primary pointer is touch or the mobile layer exists (compact
// is then ignored); otherwise the desktop column, with pad 12 for the compact tray panel.
uiMetrics metricsFor(const uiEnvironment& env, bool compact);

// Font families tried, in order, after the toolkit's default face for the glyphs it lacks,
// for text in the given language (a BCP 47 tag); empty when the system's fallback serves.
// Simplified Chinese names faces that draw its glyph forms, since the system's fallback
// may pick Japanese or Traditional ones for the code points they share.
std::vector<std::string_view> fontFamiliesFor(std::string_view languageTag);

}  // namespace tessivo::ui
