#include "main/view.hpp"

#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

#include "app/app.hpp"
#include "locales/catalog_gen.hpp"
#include "reactive/effect.hpp"

namespace tessivo::desktop {
namespace {

// Holds the surface's effects; they end with the widget.
struct scopeHolder : QObject {
  reactive::Scope scope;
  using QObject::QObject;
  ~scopeHolder() override { scope.dispose(); }
};

}  // namespace

QWidget* renderPlaceholderSurface(const std::shared_ptr<tessApp>& core, bool compact) {
  auto* root = new QWidget;
  root->setObjectName("tessivo-root");
  auto* col = new QVBoxLayout(root);
  col->setContentsMargins(compact ? 12 : 16, compact ? 12 : 16, compact ? 12 : 16, 12);
  auto* title = new QLabel(QString::fromStdString(locales::AppName(core->words())));
  title->setObjectName("title");
  QFont f = title->font();
  f.setPointSizeF(f.pointSizeF() * 1.4);
  f.setBold(true);
  title->setFont(f);
  auto* peers = new QLabel;
  peers->setObjectName("mesh-status");
  peers->setWordWrap(true);
  auto* feed = new QLabel;
  feed->setObjectName("feed-list");
  feed->setWordWrap(true);
  feed->setAlignment(Qt::AlignTop | Qt::AlignLeft);
  col->addWidget(title);
  col->addWidget(peers);
  col->addWidget(feed, 1);

  auto* holder = new scopeHolder(root);
  std::weak_ptr<tessApp> weak = core;
  holder->scope.effect([weak, peers] {
    auto app = weak.lock();
    if (!app) return;
    const auto& list = app->peers.get();
    if (list.empty()) {
      peers->setText(QString::fromStdString(locales::SearchingPeers(app->words())));
      return;
    }
    QStringList names;
    for (const auto& p : list) names << QString::fromStdString(p.Alias);
    peers->setText(names.join(" · "));
  });
  holder->scope.effect([weak, feed] {
    auto app = weak.lock();
    if (!app) return;
    const auto& items = app->feed.get();
    QStringList lines;
    if (items) {
      for (const auto& it : *items) {
        lines << QString("%1 %2  %3")
                     .arg(it.Direction == "in" ? "↓" : "↑",
                          QString::fromStdString(it.PeerAlias).toHtmlEscaped(),
                          QString::fromStdString(it.Title).toHtmlEscaped());
        if (lines.size() == 8) break;
      }
    }
    feed->setText(lines.join("<br>"));
  });
  return root;
}

}  // namespace tessivo::desktop
