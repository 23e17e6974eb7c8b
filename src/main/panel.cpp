#include "main/panel.hpp"

#include <QEvent>
#include <QKeyEvent>
#include <QVBoxLayout>
#include <chrono>

namespace tessivo::desktop {
namespace {

// A press on the tray icon first takes focus from the open panel, which hides, and then
// reports the press: within this time that press closed the panel rather than opens it.
constexpr std::chrono::milliseconds kReopenGuard{400};

}  // namespace

trayPanel::trayPanel(ui::ThemeHost& host, QWidget* surface)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
  // The window takes its name as its role (WM_WINDOW_ROLE on X11), by which session
  // managers and desktop scripts tell the program's windows apart.
  setObjectName("tray-panel");
  setWindowRole(objectName());
  auto* lay = new QVBoxLayout(this);
  lay->setContentsMargins(0, 0, 0, 0);
  m_card = new ui::WindowCard(host, surface, this);
  lay->addWidget(m_card);
  setFloating(false);
}

void trayPanel::setFloating(bool floating) {
  if (isVisible()) return;  // decided again at the next open
  const bool made = testAttribute(Qt::WA_WState_Created);
  if (made && floating == m_card->floating()) return;
  if (made && testAttribute(Qt::WA_TranslucentBackground) != floating) destroy();
  setAttribute(Qt::WA_TranslucentBackground, floating);
  m_card->setFloating(floating);
  const int m = floating ? ui::WindowCard::kShadowMargin : 0;
  setFixedSize(kCardSize.grownBy(QMargins(m, m, m, m)));
}

void trayPanel::toggle(QRect cardAt) {
  if (isVisible()) {
    hideByUser();
    return;
  }
  if (m_lostFocus.isValid() && m_lostFocus.elapsed() < kReopenGuard.count()) {
    m_lostFocus.invalidate();
    return;
  }
  const int m = floating() ? ui::WindowCard::kShadowMargin : 0;
  move(cardAt.topLeft() - QPoint(m, m));
  show();
  raise();
  activateWindow();
}

void trayPanel::hideByUser() {
  // Hiding gives the focus away too: that is no focus loss that a press closed it by.
  m_hiding = true;
  hide();
  m_hiding = false;
}

bool trayPanel::event(QEvent* e) {
  if (e->type() == QEvent::WindowDeactivate && isVisible() && !m_hiding) {
    hide();
    m_lostFocus.start();
  }
  return QWidget::event(e);
}

void trayPanel::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Escape) {
    hideByUser();
    e->accept();
    return;
  }
  QWidget::keyPressEvent(e);
}

}  // namespace tessivo::desktop
