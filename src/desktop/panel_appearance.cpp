#include "desktop/panel_appearance.hpp"

namespace tessivo::desktop {

namespace {
constexpr int kPollMs = 3000;
}

PanelAppearance::PanelAppearance(QObject* parent)
    : QObject(parent), m_dark(panelnative::readPanelDark()) {
  connect(&m_poll, &QTimer::timeout, this, &PanelAppearance::refresh);
  m_poll.start(kPollMs);
}

void PanelAppearance::refresh() {
  const auto now = panelnative::readPanelDark();
  if (now == m_dark) return;
  m_dark = now;
  emit changed();
}

}  // namespace tessivo::desktop
