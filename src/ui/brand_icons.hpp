// The Lucide icons the screens use, drawn in any colour at the device pixel ratio, and
// the program's own artwork (logo, tray images, application icon) carried as resources.
#pragma once

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QRectF>
#include <optional>
#include <string_view>

#include "ui/brand.hpp"

class QPainter;

namespace tessivo::ui {

enum class Icon {
  Settings,
  Pause,
  Images,
  FolderOpen,
  ClipboardPaste,
  X,
  Plus,
  Send,
  Copy,
  Download,
  Share,
  Image,
  File,
  ClipboardCheck,
  ArrowUpRight,
  ArrowDownLeft,
  ShieldCheck,
  ShieldQuestion,
};
inline constexpr int kIconCount = int(Icon::ShieldQuestion) + 1;

// "FolderOpen" and the like; iconNamed is its inverse (nothing for an unknown name).
std::string_view iconName(Icon icon);
std::optional<Icon> iconNamed(std::string_view name);

// icon at size x size device-independent pixels in color, rasterised for dpr (so it is
// sharp on a 150 % screen) and tagged with it. Cached; a null pixmap only if the
// resource is missing, which the build rules out.
QPixmap iconPixmap(Icon icon, const QColor& color, qreal size, qreal dpr);

// Draws icon centred in target at the painter's device pixel ratio.
void paintIcon(QPainter& painter, const QRectF& target, Icon icon, const QColor& color);

// A QIcon for Qt's own widgets and menus, rendered on demand for each size and ratio.
QIcon icon(Icon icon, const QColor& color);

// The program's artwork.
QImage logoImage();                       // 160 x 160 px
QImage trayImage(Appearance appearance);  // 44 x 44 px, for the tray of that appearance
// The tray image drawn for px x px (16, 20, 24, 32), else the 44 px one.
QImage trayImage(Appearance appearance, int px);
QIcon applicationIcon();  // every size from 16 to 512 px

// The tray icon as one square image of px pixels, for trays that take a single icon:
// the tray glyph with the status dot in the corner the mark leaves free (top right),
// cut out of the glyph by a clear ring so that it reads at 16 px.
QImage trayIconImage(Appearance appearance, const QColor& dot, int px);

}  // namespace tessivo::ui
