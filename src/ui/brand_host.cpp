#include "ui/brand_host.hpp"

#include <QFontInfo>
#include <QGuiApplication>
#include <QInputDevice>
#include <QWidget>
#include <algorithm>

namespace tessivo::ui {

Rgba fromQColor(const QColor& c) {
  return (Rgba(c.red()) << 24) | (Rgba(c.green()) << 16) | (Rgba(c.blue()) << 8) | Rgba(c.alpha());
}

ThemeHost::ThemeHost(Theme theme, std::unique_ptr<AppearanceSource> source, QObject* parent)
    : QObject(parent),
      m_theme(theme),
      m_source(source ? std::move(source) : systemAppearance()),
      m_appearance(m_source->current()) {
  connect(m_source.get(), &AppearanceSource::changed, this, &ThemeHost::onSourceChanged);
}

ThemeHost::~ThemeHost() = default;

QColor ThemeHost::color(const Ink& ink) const {
  if (const auto* role = std::get_if<Role>(&ink)) return color(*role);
  if (const auto* fixed = std::get_if<Rgba>(&ink)) return toQColor(*fixed);
  return QColor(0, 0, 0, 0);
}

void ThemeHost::setLanguage(const QString& tag) {
  if (tag == m_language) return;
  m_language = tag;
  applyTracked();
  emit changed();
}

namespace {

QStringList familiesFor(const QString& language) {
  // The face the default font resolves to: its family may be an alias such as "Sans
  // Serif", which a family list would skip over.
  QStringList families{QFontInfo(QGuiApplication::font()).family()};
  for (std::string_view f : fontFamiliesFor(language.toStdString())) {
    families << QString::fromUtf8(f.data(), qsizetype(f.size()));
  }
  return families;
}

}  // namespace

QFont ThemeHost::font(qreal px, int weight) const {
  QFont f = QGuiApplication::font();
  f.setFamilies(familiesFor(m_language));
  f.setPixelSize(std::max(1, qRound(px)));
  f.setWeight(QFont::Weight(weight));
  return f;
}

QPalette ThemeHost::qtPalette() const {
  QPalette p;
  const auto set = [&p](QPalette::ColorRole r, const QColor& c) {
    p.setColor(QPalette::All, r, c);
  };
  set(QPalette::Window, color(Role::Background));
  set(QPalette::WindowText, color(Role::Text));
  set(QPalette::Base, color(Role::Field));
  set(QPalette::AlternateBase, color(Role::Inset));
  set(QPalette::Text, color(Role::Text));
  set(QPalette::PlaceholderText, color(Role::MutedText));
  set(QPalette::Button, color(Role::Raised));
  set(QPalette::ButtonText, color(Role::Text));
  set(QPalette::BrightText, color(Role::TextOnAccent));
  set(QPalette::Highlight, color(Role::Selection));
  set(QPalette::HighlightedText, color(Role::Text));
  set(QPalette::ToolTipBase, color(Role::Raised));
  set(QPalette::ToolTipText, color(Role::Text));
  set(QPalette::Link, color(Role::Accent));
  set(QPalette::LinkVisited, color(Role::AccentPressed));
  set(QPalette::Light, color(Role::Raised));
  set(QPalette::Midlight, color(Role::Inset));
  set(QPalette::Mid, color(Role::FieldBorder));
  set(QPalette::Dark, color(Role::MutedText));
  set(QPalette::Shadow, QColor(0, 0, 0, 60));
  for (auto r : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
    p.setColor(QPalette::Disabled, r, color(Role::MutedText));
  }
  return p;
}

void ThemeHost::track(QWidget* root) {
  if (!root) return;
  m_tracked.emplace_back(root);
  applyTracked();
}

void ThemeHost::applyTracked() {
  std::erase_if(m_tracked, [](const QPointer<QWidget>& w) { return w.isNull(); });
  const QPalette pal = qtPalette();
  QFont families;  // only the families resolved: children keep their own sizes
  families.setFamilies(familiesFor(m_language));
  for (const auto& w : m_tracked) {
    w->setPalette(pal);
    w->setFont(families);
  }
}

void ThemeHost::onSourceChanged() {
  const Appearance now = m_source->current();
  if (now == m_appearance) return;
  m_appearance = now;
  applyTracked();
  emit changed();
}

uiEnvironment currentEnvironment() {
  bool touchScreen = false, pointer = false;
  for (const QInputDevice* d : QInputDevice::devices()) {
    switch (d->type()) {
      case QInputDevice::DeviceType::TouchScreen:
        touchScreen = true;
        break;
      case QInputDevice::DeviceType::Mouse:
      case QInputDevice::DeviceType::TouchPad:
      case QInputDevice::DeviceType::Stylus:
      case QInputDevice::DeviceType::Airbrush:
      case QInputDevice::DeviceType::Puck:
        pointer = true;
        break;
      default:
        break;
    }
  }
#if defined(Q_OS_ANDROID) || defined(Q_OS_IOS)
  constexpr bool mobile = true;
#else
  constexpr bool mobile = false;
#endif
  // A touch screen is the primary pointer only when nothing else points.
  return uiEnvironment{.touchPointer = touchScreen && !pointer, .mobileLayer = mobile};
}

}  // namespace tessivo::ui
