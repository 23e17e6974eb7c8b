#include "ui/brand.hpp"

#include <algorithm>
#include <cmath>

namespace tessivo::ui {

namespace {

constexpr std::uint32_t channel(Rgba c, int shift) { return (c >> shift) & 0xFF; }

// Stone-tinted neutrals and one warm accent; the dark palette lifts the accent so it
// keeps its contrast on the near-black surfaces.
constexpr std::uint32_t kInkLight = 0x1C1917;
constexpr std::uint32_t kInkDark = 0xF5F2EF;

constexpr Palette kLight{
    .background = opaque(0xFAF8F6),
    .surface = opaque(0xFFFFFF),
    .surfaceHover = withAlpha(kInkLight, 0.04f),
    .surfacePressed = withAlpha(kInkLight, 0.08f),
    .border = withAlpha(kInkLight, 0.11f),
    .text = opaque(kInkLight),
    .mutedText = opaque(0x78716C),
    .accent = opaque(0xF25C33),
    .accentHover = opaque(0xE04D25),
    .accentPressed = opaque(0xC9411C),
    .textOnAccent = opaque(0xFFFFFF),
    .selection = withAlpha(0xF25C33, 0.20f),
    .focusRing = withAlpha(0xF25C33, 0.50f),
    .danger = opaque(0xFF3B30),
    .warning = opaque(0xFF9F0A),
    .success = opaque(0x28CD41),
    .scrollbar = withAlpha(kInkLight, 0.28f),
    .inset = opaque(0xF3EFEC),
    .raised = opaque(0xFFFFFF),
    .field = opaque(0xFFFFFF),
    .fieldBorder = withAlpha(kInkLight, 0.14f),
    .accentFill = opaque(0xF25C33),
    .tintAlpha = 0.12f,
    .tintFromAccentFill = true,
};

constexpr Palette kDark{
    .background = opaque(0x121110),
    .surface = opaque(0x1C1A19),
    .surfaceHover = withAlpha(kInkDark, 0.06f),
    .surfacePressed = withAlpha(kInkDark, 0.10f),
    .border = withAlpha(kInkDark, 0.12f),
    .text = opaque(kInkDark),
    .mutedText = withAlpha(kInkDark, 0.58f),
    .accent = opaque(0xFF724C),
    .accentHover = opaque(0xFF8563),
    .accentPressed = opaque(0xEB5E38),
    .textOnAccent = opaque(0xFFFFFF),
    .selection = withAlpha(0xFF724C, 0.24f),
    .focusRing = withAlpha(0xFF724C, 0.72f),
    .danger = opaque(0xFF453A),
    .warning = opaque(0xFF9F0A),
    .success = opaque(0x32D74B),
    .scrollbar = withAlpha(kInkDark, 0.30f),
    .inset = opaque(0x252220),
    .raised = opaque(0x292524),
    .field = opaque(0x181615),
    .fieldBorder = withAlpha(kInkDark, 0.15f),
    .accentFill = opaque(0xFF724C),
    .tintAlpha = 0.14f,
    .tintFromAccentFill = false,
};

}  // namespace

Rgba compositeOver(Rgba src, Rgba dst) {
  // Straight (not premultiplied) alpha on both sides.
  const std::uint32_t sa = alphaOf(src), da = alphaOf(dst);
  const std::uint32_t outA255 = sa * 255 + da * (255 - sa);  // alpha scaled by 255
  if (outA255 == 0) return 0;
  Rgba out = 0;
  for (int shift : {24, 16, 8}) {
    const std::uint32_t num =
        channel(src, shift) * sa * 255 + channel(dst, shift) * da * (255 - sa);
    out |= ((num + outA255 / 2) / outA255) << shift;
  }
  return out | ((outA255 + 127) / 255);
}

namespace {
double linear(std::uint32_t byte) {
  const double c = byte / 255.0;
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}
double luminance(Rgba c) {
  return 0.2126 * linear(channel(c, 24)) + 0.7152 * linear(channel(c, 16)) +
         0.0722 * linear(channel(c, 8));
}
}  // namespace

double contrastRatio(Rgba a, Rgba b) {
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

Rgba Palette::color(Role role) const {
  switch (role) {
    case Role::Background:
      return background;
    case Role::Surface:
      return surface;
    case Role::SurfaceHover:
      return surfaceHover;
    case Role::SurfacePressed:
      return surfacePressed;
    case Role::Border:
      return border;
    case Role::Text:
      return text;
    case Role::MutedText:
      return mutedText;
    case Role::Accent:
      return accent;
    case Role::AccentHover:
      return accentHover;
    case Role::AccentPressed:
      return accentPressed;
    case Role::TextOnAccent:
      return textOnAccent;
    case Role::Selection:
      return selection;
    case Role::FocusRing:
      return focusRing;
    case Role::Inset:
      return inset;
    case Role::Raised:
      return raised;
    case Role::Field:
      return field;
    case Role::FieldBorder:
      return fieldBorder;
    case Role::AccentFill:
      return accentFill;
    case Role::SelectionTint:
      return selectionTint();
    case Role::AccentText:
      return accentText();
    case Role::Danger:
      return danger;
    case Role::Warning:
      return warning;
    case Role::Success:
      return success;
    case Role::Scrollbar:
      return scrollbar;
  }
  return 0;
}

std::optional<Rgba> Palette::named(std::string_view name) const {
  if (name == "inset") return inset;
  if (name == "raised") return raised;
  if (name == "field") return field;
  if (name == "fieldBorder") return fieldBorder;
  if (name == "accentFill") return accentFill;
  return std::nullopt;
}

Rgba Palette::selectionTint() const {
  const Rgba base = tintFromAccentFill ? accentFill : accent;
  return compositeOver(withAlpha(base >> 8, tintAlpha), surface);
}

Rgba Palette::accentText() const {
  const Rgba ground = compositeOver(selection, selectionTint());
  for (int step = 0; step <= 16; ++step) {
    const Rgba mixed = compositeOver(withAlpha(text >> 8, float(step) / 16), accent);
    if (contrastRatio(mixed, ground) >= kSmallTextContrast) return mixed;
  }
  return text;
}

Theme brandTheme() { return Theme{.light = kLight, .dark = kDark, .cornerRadius = 12.0f}; }

uiMetrics metricsFor(const uiEnvironment& env, bool compact) {
  if (env.touchPointer || env.mobileLayer) {
    return uiMetrics{.touch = true,
                     .pad = 16,
                     .titleSize = 17,
                     .bodySize = 15,
                     .subSize = 13,
                     .pillPadV = 9,
                     .pillPadH = 14,
                     .iconBtnSz = 36};
  }
  return uiMetrics{.touch = false,
                   .pad = compact ? 12.0f : 16.0f,
                   .titleSize = 15,
                   .bodySize = 13,
                   .subSize = 12,
                   .pillPadV = 6,
                   .pillPadH = 12,
                   .iconBtnSz = 28,
                   .compact = compact};
}

std::vector<std::string_view> fontFamiliesFor(std::string_view tag) {
  const bool chinese = tag == "zh" || tag.starts_with("zh-") || tag.starts_with("zh_");
  const bool traditional = tag.find("Hant") != std::string_view::npos || tag.ends_with("-TW") ||
                           tag.ends_with("-HK") || tag.ends_with("-MO");
  if (!chinese || traditional) return {};
  // Windows ships Microsoft YaHei; Linux gets Noto Sans CJK SC from scripts/setup.
  return {"Microsoft YaHei UI", "Noto Sans CJK SC", "Source Han Sans SC"};
}

}  // namespace tessivo::ui
