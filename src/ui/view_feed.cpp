// The recent feed: its title, the empty state, and one row per exchange with the
// actions that suit its kind, direction and platform; a row with a file drags out.
#include <QApplication>
#include <QBoxLayout>
#include <QDrag>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <algorithm>

#include "app/app.hpp"
#include "locales/catalog_gen.hpp"
#include "store/format.hpp"
#include "ui/view_parts.hpp"
#include "ui/views.hpp"

namespace tessivo::ui {

namespace {

// A row that hands its file to a drag into another application or folder.
class FeedRow final : public Box {
 public:
  // An empty path makes a row that never starts a drag.
  FeedRow(ThemeHost& host, BoxStyle style, QString path)
      : Box(host, style), m_path(std::move(path)) {}

 protected:
  void mousePressEvent(QMouseEvent* e) override {
    // Kept in the row's own coordinates: mouseMoveEvent measures the drag distance from it and
    // also uses it as the hot spot, so the picture hangs from the pointer where the row was
    // gripped.
    if (e->button() == Qt::LeftButton) m_pressAt = e->position().toPoint();
    Box::mousePressEvent(e);
  }

  void mouseMoveEvent(QMouseEvent* e) override {
    // A drag needs a file, the left button held and enough travel. With a drag distance of 10,
    // moving 6 across and 3 down (9) is still a plain move, while 7 and 3 starts the drag.
    if (m_path.isEmpty() || !(e->buttons() & Qt::LeftButton) ||
        (e->position().toPoint() - m_pressAt).manhattanLength() <
            QApplication::startDragDistance()) {
      Box::mouseMoveEvent(e);
      return;
    }
    auto* mime = new QMimeData;
    mime->setUrls({QUrl::fromLocalFile(m_path)});
    // The drag takes ownership of the mime data and is itself a child of the row.
    auto* drag = new QDrag(this);
    drag->setMimeData(mime);
    QPixmap look = grab();
    {
      QPixmap faded(look.size());
      // The pixmap's size counts device pixels, while the painter works in points. At a ratio of 2
      // a row 400 points wide is 800 pixels; without the same ratio on the copy it would be drawn
      // at half size in a corner.
      faded.setDevicePixelRatio(look.devicePixelRatio());
      // A new pixmap starts with undefined contents, which would show through the 85 % picture.
      faded.fill(Qt::transparent);
      QPainter p(&faded);
      p.setOpacity(0.85);
      p.drawPixmap(0, 0, look);
      look = faded;
    }
    drag->setPixmap(look);
    drag->setHotSpot(m_pressAt);
    // Only a copy is offered, so a drop target cannot ask for a move of the file. The call returns
    // when the drag is over.
    drag->exec(Qt::CopyAction);
  }

 private:
  QString m_path;
  QPoint m_pressAt;
};

// The rows of the feed, kept by entry: an update makes rows only for entries that are
// new or changed and moves the others, so a folder's arrival costs the rows it adds,
// and a row keeps its focus and hover while others come and go.
class FeedRows final : public QWidget {
 public:
  using Make = std::function<QWidget*(const feedItem&)>;
  explicit FeedRows(Make make) : m_make(std::move(make)), m_lay(columnLayout(this, 6)) {}

  // Matches the new list against the rows on screen by comparing whole items, so a change in one
  // field counts as a new entry. From A, B, C to D, A, C2 it makes D and C2, keeps A and drops B
  // and C. A null or empty list drops all rows.
  void show(const feedList& f) {
    std::vector<std::pair<feedItem, QWidget*>> next;
    if (f) {
      for (const auto& item : *f) {
        auto it = std::find_if(m_rows.begin(), m_rows.end(),
                               [&](const auto& r) { return r.first == item; });
        QWidget* row = nullptr;
        if (it != m_rows.end()) {
          row = it->second;
          // A matched row leaves m_rows at once. Two equal items therefore cannot claim the same
          // widget, and what is left after the loop is exactly the rows to drop.
          m_rows.erase(it);
        } else {
          row = m_make(item);
        }
        next.emplace_back(item, row);
      }
    }
    for (auto& [item, row] : m_rows) {
      m_lay->removeWidget(row);
      // Deletion waits for the event loop, and out of the layout the row would stay drawn at its
      // old place until then.
      row->hide();
      row->deleteLater();
    }
    for (std::size_t i = 0; i < next.size(); ++i) {
      // Works from the top down with the dropped rows already out, so the places before i are
      // final. When D arrives before A, B, C, only D is inserted; A, B and C then already stand at
      // 1, 2 and 3 and are left untouched.
      if (m_lay->indexOf(next[i].second) != int(i)) {
        m_lay->removeWidget(next[i].second);
        m_lay->insertWidget(int(i), next[i].second);
      }
    }
    m_rows = std::move(next);
  }

 private:
  Make m_make;
  QBoxLayout* m_lay;
  std::vector<std::pair<feedItem, QWidget*>> m_rows;  // in the list's order
};

Icon kindIcon(const feedItem& i) {
  if (i.Kind == "text") return Icon::ClipboardCheck;
  return isImageFeedItem(i) ? Icon::Image : Icon::File;
}

}  // namespace

QWidget* tessViews::renderRecentFeed(reactive::Scope& scope, const uiMetrics& m) {
  tessApp& a = *m_app;
  auto* section = new QWidget;
  section->setMinimumHeight(0);
  section->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
  auto* col = columnLayout(section, 6);
  // The section keeps kFeedGutter at its right for the list's scroll bar.
  const int gutter = int(kFeedGutter);
  auto* title = new Text(m_host, qs(locales::RecentTitle(a.words())),
                         {.size = m.subSize, .weight = 600, .color = Role::MutedText});
  title->setContentsMargins(0, 0, gutter, 0);
  col->addWidget(title);
  // A null list and an empty one count the same. The value changes only between empty and filled,
  // so a new entry in a filled feed does not remake the body; the effect in rows passes it to
  // FeedRows instead.
  const auto filled = [&a] {
    const auto& f = a.feed.get();
    return f && !f->empty() ? 1 : 0;
  };
  // The scroll view stays while rows come and go, so the list keeps its place.
  const auto rows = [this, &a, m](reactive::Scope& s) -> QWidget* {
    auto rowScope = std::make_shared<reactive::Scope>();  // the rows bind nothing
    auto* list = new FeedRows(
        [this, m, rowScope](const feedItem& item) { return renderFeedRow(*rowScope, m, item); });
    // The effect belongs to the scope and the list to the widget tree, so the list may be deleted
    // first; the guard then turns null.
    QPointer<FeedRows> guard(list);
    s.effect([guard, &a] {
      const auto& f = a.feed.get();
      if (guard) guard->show(f);
    });
    return list;
  };
  auto* body = new Region(
      scope,
      [this, &a, m, rows, gutter](reactive::Scope& s) -> QWidget* {
        // Peeked rather than read with get(): filled decides when this is made again, and a
        // tracked read here would tie the body to each change of the feed.
        const auto& f = a.feed.peek();
        if (!f || f->empty()) {
          auto* holder = new QWidget;
          auto* outer = columnLayout(holder, 0);
          // The same gutter as the title's and the list's, so the right edge stays put when the
          // first entry arrives.
          outer->setContentsMargins(0, 0, gutter, 0);
          auto* empty = new Box(m_host, {.fill = Role::Inset, .radius = 14});
          empty->setObjectName(QStringLiteral("feed-empty"));
          // Centred by stretches, not by alignment, so that wrapped text gets its height.
          auto* lay = columnLayout(empty, 0, 16, 16);
          lay->addStretch(1);
          lay->addWidget(new Text(m_host,
                                  qs(m.touch ? locales::RecentEmptyMobile(a.words())
                                             : locales::RecentEmptyDesktop(a.words())),
                                  {.size = m.subSize,
                                   .color = Role::MutedText,
                                   .maxLines = 2,
                                   .align = Qt::AlignCenter}));
          lay->addStretch(1);
          outer->addWidget(empty);
          return holder;
        }
        auto* scroll = new ScrollView(m_host, Qt::Vertical);
        scroll->setObjectName(QStringLiteral("feed-list"));
        scroll->setGutter(kFeedGutter);
        auto* lay = columnLayout(scroll->content(), 0);
        lay->addWidget(rows(s));
        // Takes the spare height below a short list, so its rows stay at the top at their own
        // height.
        lay->addStretch(1);
        return scroll;
      },
      filled);
  body->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
  col->addWidget(body, 1);
  return section;
}

// Builds the row once from i and follows no signal: a changed item gets a new row through
// FeedRows::show, and only the relative time is refreshed in place. The caller's item is not kept
// by reference; the handlers hold copies.
QWidget* tessViews::renderFeedRow(reactive::Scope&, const uiMetrics& m, const feedItem& i) {
  tessApp& a = *m_app;
  const auto& w = a.words();
  const QString id = qs(i.ID);
  const bool touch = m.touch;

  const std::string peerName = shownName(i.PeerAlias);
  const std::string direction =
      i.Direction == "out" ? locales::DirOut(w, peerName) : locales::DirIn(w, peerName);
  // The time is what a narrow row keeps whole; the name (and size) before it elide.
  const auto whenOf = [&w](std::int64_t at) {
    const std::string when = formatRelativeTime(w, at);
    // The separator belongs to the time, so a missing time leaves no dangling dot and the kept
    // tail is empty.
    return when.empty() ? when : " \u00B7 " + when;
  };
  std::string lead = touch ? peerName : direction;
  // A size of zero is left out together with its separator.
  if (i.Size > 0) lead += " \u00B7 " + formatSize(i.Size);
  const std::string when = whenOf(i.At);
  const std::string meta = lead + when;

  auto* row = new FeedRow(m_host,
                          {.fill = Role::Surface,
                           .border = Role::Border,
                           .borderWidth = touch ? 0.0f : 1.0f,
                           .radius = 12},
                          qs(i.Path));
  // The timer below rebuilds this name in the same form; change both together.
  row->setAccessibleName(qs(i.Title) + QStringLiteral(", ") + qs(meta));
  setElementId(row, QStringLiteral("feed-") + id);
  auto* lay = rowLayout(row, 10, 10, 12);
  lay->addWidget(new IconView(m_host, kindIcon(i), 18, Role::Accent), 0, Qt::AlignVCenter);

  auto* text = new QVBoxLayout;
  text->setSpacing(2);
  auto* title = new Text(m_host, qs(i.Title), {.size = m.bodySize, .weight = 500, .shrink = true});
  title->setObjectName(QStringLiteral("row-title"));
  title->setToolTip(qs(i.Title));  // long names elide in the row
  text->addWidget(title);
  auto* metaRow = new QHBoxLayout;
  metaRow->setSpacing(4);
  metaRow->addWidget(
      new IconView(m_host, i.Direction == "out" ? Icon::ArrowUpRight : Icon::ArrowDownLeft, 12,
                   Role::MutedText),
      0, Qt::AlignVCenter);
  auto* metaText = new Text(m_host, qs(meta),
                            {.size = touch ? 12.0f : m.subSize,
                             .color = Role::MutedText,
                             .shrink = true,
                             .keepEnd = int(qs(when).size())});
  metaText->setObjectName(QStringLiteral("row-meta"));
  if (i.At > 0) {
    // "Just now" turns into minutes and hours ago while the row is on screen.
    auto* tick = new QTimer(metaText);
    tick->setInterval(m_options.relativeTimeRefresh);
    QObject::connect(tick, &QTimer::timeout, metaText,
                     [metaText, row, lead, whenOf, at = i.At, title = qs(i.Title)] {
                       // A hidden label is skipped and catches up on the first tick after it is
                       // shown again.
                       if (!metaText->isVisible()) return;
                       const std::string when = whenOf(at);
                       const QString now = qs(lead + when);
                       if (now == metaText->text()) return;
                       TextStyle style = metaText->style();
                       style.keepEnd = int(qs(when).size());
                       // The tail's length goes along with the text: from 8 characters of time to
                       // 10, keepEnd goes from 11 to 13. With the old value Text would count the
                       // first two characters of the new tail as part of the name and could elide
                       // them.
                       metaText->setStyle(style);
                       metaText->setText(now);
                       row->setAccessibleName(title + QStringLiteral(", ") + now);
                     });
    tick->start();
  }
  metaRow->addWidget(metaText, 1, Qt::AlignVCenter);
  text->addLayout(metaRow);
  lay->addLayout(text, 1);

  // The actions: each gets the whole item.
  std::vector<QAbstractButton*> actions;
  const auto small = [&](const char* prefix, const std::string& label) {
    return new Button(m_host, m, QString::fromLatin1(prefix) + id, Button::Kind::Neutral,
                      Button::Size::Small, qs(label), Icon::Copy);
  };
  // Wires a button and queues it for the row; the order of these calls is the order of the buttons
  // from left to right. The item is copied into the handler because i is a reference that need not
  // last until the click.
  const auto on = [&](QAbstractButton* b, std::function<void(const feedItem&)> fn) {
    QObject::connect(b, &QAbstractButton::clicked, b, [fn = std::move(fn), item = i] { fn(item); });
    actions.push_back(b);
  };
  const auto copy = [&a](const feedItem& it) { a.shelf.copyFeedItem(it); };
  const auto reveal = [&] {
    on(plainIconButton(m_host, QStringLiteral("act-reveal-") + id, Icon::FolderOpen,
                       qs(locales::RevealBtn(w)), m.iconBtnSz),
       [&a](const feedItem& it) { a.platform().files.reveal(it.Path); });
  };
  const bool hasPath = !i.Path.empty();
  // The first match wins: text is copied, an image with a file gets the image actions, and other
  // files get desktop or mobile actions. An entry that is not text and has no path matches none of
  // them, images included, and gets no buttons.
  if (i.Kind == "text") {
    // The two branches yield different button types; the cast gives the conditional a common one.
    on(touch ? static_cast<QAbstractButton*>(roundIconButton(
                   m_host, QStringLiteral("act-copy-") + id, Icon::Copy, qs(locales::CopyBtn(w))))
             : small("act-copy-", locales::CopyBtn(w)),
       copy);
  } else if (isImageFeedItem(i) && hasPath) {
    if (touch) {
      on(roundIconButton(m_host, QStringLiteral("act-copy-img-") + id, Icon::Copy,
                         qs(locales::CopyImageBtn(w))),
         copy);
      on(plainIconButton(m_host, QStringLiteral("act-save-photo-") + id, Icon::Download,
                         qs(locales::SavePhotoBtn(w))),
         [&a](const feedItem& it) { a.shelf.saveFeedImageToPhotos(it); });
      on(plainIconButton(m_host, QStringLiteral("act-share-") + id, Icon::Share,
                         qs(locales::ShareBtn(w))),
         [&a](const feedItem& it) { a.shelf.shareFeedItem(it); });
    } else {
      on(small("act-copy-img-", locales::CopyImageBtn(w)), copy);
      // The touch layout and the desktop platform are separate questions: a layout without touch
      // gets the reveal button only where desktop() holds.
      if (desktop()) reveal();
    }
  } else if (hasPath && desktop()) {
    on(small("act-copy-file-", locales::CopyFileBtn(w)), copy);
    reveal();
  } else if (hasPath) {
    on(roundIconButton(m_host, QStringLiteral("act-share-") + id, Icon::Share,
                       qs(locales::ShareBtn(w))),
       [&a](const feedItem& it) { a.shelf.shareFeedItem(it); });
    on(plainIconButton(m_host, QStringLiteral("act-open-") + id, Icon::FolderOpen,
                       qs(locales::OpenBtn(w))),
       [&a](const feedItem& it) { a.platform().files.open(it.Path); });
  }
  // Without actions no empty box is added, so the text has the whole width.
  if (!actions.empty()) {
    auto* box = new QHBoxLayout;
    box->setSpacing(4);
    for (auto* b : actions) box->addWidget(b, 0, Qt::AlignVCenter);
    lay->addLayout(box);
  }
  return row;
}

}  // namespace tessivo::ui
