// Linux desktops publish the light/dark preference through the desktop portal's
// "org.freedesktop.appearance" "color-scheme" setting (1 prefer dark, 2 prefer light,
// 0 no preference). Without a portal, or with no preference, the palette decides.
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

#include "ui/brand_appearance.hpp"

namespace tessivo::ui {

namespace {

constexpr auto kService = "org.freedesktop.portal.Desktop";
constexpr auto kPath = "/org/freedesktop/portal/desktop";
constexpr auto kInterface = "org.freedesktop.portal.Settings";
constexpr auto kNamespace = "org.freedesktop.appearance";
constexpr auto kKey = "color-scheme";

// Read wraps the value in one variant more than SettingChanged does.
QVariant unwrap(QVariant v) {
  while (v.userType() == qMetaTypeId<QDBusVariant>()) {
    v = v.value<QDBusVariant>().variant();
  }
  return v;
}

class PortalAppearance final : public AppearanceSource {
  Q_OBJECT
 public:
  PortalAppearance() : m_palette(this) {
    connect(&m_palette, &AppearanceSource::changed, this, [this] {
      if (m_scheme == 0) emit changed();
    });
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    bus.connect(kService, kPath, kInterface, "SettingChanged", this,
                SLOT(onSettingChanged(QString, QString, QDBusVariant)));
    auto msg = QDBusMessage::createMethodCall(kService, kPath, kInterface, "Read");
    msg << QString::fromLatin1(kNamespace) << QString::fromLatin1(kKey);
    // Asynchronous, so that a slow or absent portal never holds up the first window.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(msg, 3000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
      const QDBusMessage reply = w->reply();
      if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
        setScheme(unwrap(reply.arguments().first()));
      }
      w->deleteLater();
    });
  }

  Appearance current() const override {
    if (m_scheme == 1) return Appearance::Dark;
    if (m_scheme == 2) return Appearance::Light;
    return m_palette.current();
  }

 private slots:
  void onSettingChanged(const QString& ns, const QString& key, const QDBusVariant& value) {
    if (ns == QLatin1String(kNamespace) && key == QLatin1String(kKey)) {
      setScheme(unwrap(value.variant()));
    }
  }

 private:
  void setScheme(const QVariant& v) {
    bool ok = false;
    const uint scheme = v.toUInt(&ok);
    const Appearance before = current();
    m_scheme = ok && scheme <= 2 ? scheme : 0;
    if (current() != before) emit changed();
  }

  PaletteAppearance m_palette;
  uint m_scheme = 0;
};

}  // namespace

std::unique_ptr<AppearanceSource> systemAppearance() {
  return std::make_unique<PortalAppearance>();
}

}  // namespace tessivo::ui

#include "brand_appearance_linux.moc"
