#include "desktop/qt_platform.hpp"

#include <QFileInfo>
#include <QGuiApplication>
#include <QHostInfo>
#include <QMimeDatabase>
#include <QPointer>
#include <QSysInfo>
#include <QTimer>
#include <QUrl>
#include <QWidget>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>

#include "desktop/clipboard.hpp"
#include "desktop/dnssd.hpp"
#include "desktop/files.hpp"
#include "desktop/log.hpp"
#include "desktop/login_item.hpp"
#include "desktop/netwatch.hpp"
#include "desktop/notifier.hpp"
#include "desktop/wake.hpp"
#include "store/storage.hpp"
#include "store/sysinfo.hpp"
#include "tesspipe/busapi.hpp"

namespace tessivo::desktop {
namespace {

namespace p = tessivo::platform;

std::vector<std::uint8_t> bytesOf(const QByteArray& b) {
  return {reinterpret_cast<const std::uint8_t*>(b.constData()),
          reinterpret_cast<const std::uint8_t*>(b.constData()) + b.size()};
}
QByteArray qbytes(const std::vector<std::uint8_t>& v) {
  return QByteArray(reinterpret_cast<const char*>(v.data()), static_cast<qsizetype>(v.size()));
}
QString qs(const std::string& s) { return QString::fromStdString(s); }

class qtLoop final : public p::Loop {
 public:
  p::SteadyTime now() const override { return std::chrono::steady_clock::now(); }
  p::WallTime wallNow() const override { return std::chrono::system_clock::now(); }
  void post(std::function<void()> fn) override {
    QMetaObject::invokeMethod(&m_ctx, std::move(fn), Qt::QueuedConnection);
  }
  p::TimerId startTimer(std::chrono::nanoseconds delay, std::function<void()> fn) override {
    const p::TimerId id = ++m_next;
    auto* t = new QTimer(&m_ctx);
    t->setSingleShot(true);
    t->setTimerType(Qt::PreciseTimer);
    QObject::connect(t, &QTimer::timeout, &m_ctx, [this, id, t, fn = std::move(fn)] {
      m_timers.erase(id);
      t->deleteLater();
      fn();
    });
    m_timers[id] = t;
    // A zero delay still waits for the loop: QTimer never fires inside start().
    t->start(std::chrono::ceil<std::chrono::milliseconds>(delay));
    return id;
  }
  void cancelTimer(p::TimerId id) override {
    auto it = m_timers.find(id);
    if (it == m_timers.end()) return;
    it->second->stop();
    it->second->deleteLater();
    m_timers.erase(it);
  }

 private:
  QObject m_ctx;  // lives on the UI thread; posts and timers run in its context
  p::TimerId m_next = 0;
  std::map<p::TimerId, QTimer*> m_timers;
};

// The program's data folder, made now. When it cannot be made (no home, or a parent that
// is no folder or cannot be written) the core is told there is none, so that the node
// identity goes into a temporary folder of this run instead of failing to load.
std::string usableDataDir() {
  const folderFacts f = currentFolders();
  if (f.dataDir.empty()) {
    logOnce("data-dir", QString("no home folder: this run has a temporary node identity, and "
                                "the clip cache is in a private folder in %1")
                            .arg(qs(f.tempDir)));
    return {};
  }
  std::error_code ec;
  std::filesystem::create_directories(fromUtf8(f.dataDir), ec);
  if (ec) {
    logOnce("data-dir", QString("cannot create the data folder %1 (%2): this run has a temporary "
                                "node identity, and the clip cache is in a private folder in %3")
                            .arg(qs(f.dataDir), qs(ec.message()), qs(f.tempDir)));
    return {};
  }
  return f.dataDir;
}

class qtSystem final : public p::System {
 public:
  explicit qtSystem(bool atLogin) : m_atLogin(atLogin), m_dataDir(usableDataDir()) {}
  std::optional<std::string> env(std::string_view name) const override {
    const char* v = std::getenv(std::string(name).c_str());
    if (!v) return std::nullopt;
    return std::string(v);
  }
  std::string osName() const override {
    return QSysInfo::kernelType() == "winnt" ? "windows" : QSysInfo::kernelType().toStdString();
  }
  std::string deviceName() const override { return currentDeviceFacts().deviceName; }
  std::string deviceModel() const override { return {}; }
  tess::Result<std::string> hostName() const override { return currentDeviceFacts().hostName; }
  std::string dataDir() const override { return m_dataDir; }
  tess::Result<std::string> downloadsDir() const override { return currentFolders().downloads; }
  std::string homeDir() const override { return currentFolders().home; }
  std::string tempDir() const override { return currentFolders().tempDir; }
  bool desktopAvailable() const override { return true; }
  bool touchAvailable() const override { return false; }
  bool launchedAtLogin() const override { return m_atLogin; }

 private:
  bool m_atLogin;
  std::string m_dataDir;
};

// Qt's clipboard answers at once; the answers are given inside the call, which the
// interface allows ("possibly later").
class qtClipboard final : public p::Clipboard {
 public:
  DesktopClipboard clip;

  void changeCount(std::function<void(std::int64_t)> done) override { done(clip.changeCount()); }
  void readFiles(std::function<void(std::vector<std::string>)> done) override {
    std::vector<std::string> out;
    for (const QString& u : clip.fileUris()) out.push_back(u.toStdString());
    done(std::move(out));
  }
  void readImage(std::function<void(tess::Result<p::ClipImage>)> done) override {
    auto png = clip.imagePng();
    done(png ? p::ClipImage{.png = bytesOf(*png), .present = true} : p::ClipImage{});
  }
  void readText(std::function<void(std::string)> done) override { done(clip.text().toStdString()); }
  void readItems(std::function<void(tess::Result<std::vector<p::ClipItem>>)> done) override {
    p::ClipItem item;
    for (auto& [type, data] : clip.formats()) {
      item.push_back({.type = type.toStdString(), .data = bytesOf(data)});
    }
    std::vector<p::ClipItem> items;
    if (!item.empty()) items.push_back(std::move(item));
    done(std::move(items));
  }
  void isSensitive(std::function<void(bool)> done) override { done(clip.sensitive()); }
  bool seesBackgroundCopies() const override {
    return clip.background() != backgroundSync::focusOnly;
  }
  void setText(const std::string& text) override { clip.setText(qs(text)); }
  void setImage(const std::vector<std::uint8_t>& image,
                std::function<void(tess::Status)> done) override {
    const bool ok = clip.setImage(qbytes(image));
    if (done) done(ok ? tess::Status{} : std::unexpected(tess::Error("not an image Qt can read")));
  }
  void writeFiles(const std::vector<std::string>& paths,
                  std::function<void(tess::Status)> done) override {
    QStringList list;
    for (const auto& path : paths) list << qs(path);
    clip.setFiles(list);
    if (done) done({});
  }
};

p::LifecycleState lifecycleOf(Qt::ApplicationState s) {
  switch (s) {
    case Qt::ApplicationActive:
      return p::LifecycleState::active;
    case Qt::ApplicationInactive:
      return p::LifecycleState::inactive;
    case Qt::ApplicationHidden:
    case Qt::ApplicationSuspended:
      return p::LifecycleState::background;
  }
  return p::LifecycleState::other;
}

class qtEvents final : public p::Events {
 public:
  qtEvents() : m_lifecycle(lifecycleOf(QGuiApplication::applicationState())), m_wakeCount(0) {
    QObject::connect(qGuiApp, &QGuiApplication::applicationStateChanged, &m_wake,
                     [this](Qt::ApplicationState s) { m_lifecycle.set(lifecycleOf(s)); });
    QObject::connect(&m_wake, &SystemWake::woke, &m_wake,
                     [this](std::int64_t n) { m_wakeCount.set(n); });
  }
  const reactive::Signal<p::LifecycleState>& lifecycle() const override { return m_lifecycle; }
  const reactive::Signal<std::int64_t>& wakeCount() const override { return m_wakeCount; }
  void onNetworkChange(std::function<void()> fn) override {
    QObject::connect(&m_net, &NetworkWatch::changed, &m_net, std::move(fn));
  }
  void onExit(std::function<void(std::function<void()>)> fn) override {
    m_exit.push_back(std::move(fn));
  }
  void onShare(std::function<void(std::vector<p::SharedItem>)>) override {}  // touch only

  void runExit(std::function<void()> then, std::chrono::milliseconds timeout) {
    // Shared by the handlers' done callbacks (any thread) and the time-out.
    struct pending {
      std::atomic<int> left;
      std::atomic<bool> fired{false};
      std::function<void()> then;
    };
    auto state = std::make_shared<pending>();
    state->left = static_cast<int>(m_exit.size());
    state->then = std::move(then);
    QPointer<QObject> ctx(&m_wake);
    auto finish = [state, ctx] {
      if (state->fired.exchange(true) || !ctx) return;
      QMetaObject::invokeMethod(ctx.data(), state->then, Qt::QueuedConnection);
    };
    QTimer::singleShot(timeout, &m_wake, finish);
    if (m_exit.empty()) finish();
    for (auto& fn : m_exit) {
      fn([state, finish] {
        if (state->left.fetch_sub(1) == 1) finish();
      });
    }
  }

 private:
  reactive::Signal<p::LifecycleState> m_lifecycle;
  reactive::Signal<std::int64_t> m_wakeCount;
  SystemWake m_wake;
  NetworkWatch m_net;
  std::vector<std::function<void(std::function<void()>)>> m_exit;
};

class qtFeedback final : public p::Feedback {
 public:
  std::unique_ptr<SystemNotifier> notifier = makeSystemNotifier(nullptr);
  std::function<void(p::ToastTone, const std::string&, const std::string&)> toastSink;

  void toast(p::ToastTone tone, const std::string& title, const std::string& desc) override {
    if (toastSink) toastSink(tone, title, desc);
  }
  void notify(const p::Notification& n, std::function<void(const std::string&)> onAction) override {
    notificationRequest req{.id = qs(n.id), .title = qs(n.title), .body = qs(n.body)};
    for (const auto& a : n.actions) req.actions.push_back({.id = qs(a.id), .label = qs(a.label)});
    notifier->show(req, onAction ? [onAction](const QString& a) { onAction(a.toStdString()); }
                                 : std::function<void(const QString&)>());
  }
  void withdraw(const std::string& id) override { notifier->withdraw(qs(id)); }
  void haptic(p::HapticKind) override {}
  // A desktop asks no permission for the local network or for notifications.
  void requestPermission(std::string_view, std::function<void(p::PermissionState)> done) override {
    done(p::PermissionState::granted);
  }
  void permissionStatus(std::string_view, std::function<void(p::PermissionState)> done) override {
    done(p::PermissionState::granted);
  }
};

p::PickedFile pickedFile(const QString& path) {
  const QFileInfo info(path);
  const std::string native = info.absoluteFilePath().toStdString();
  return p::PickedFile{.name = info.fileName().toStdString(),
                       .mime = QMimeDatabase().mimeTypeForFile(info).name().toStdString(),
                       .size = info.size(),
                       .modUnix = info.lastModified().toSecsSinceEpoch(),
                       .open = [native] { return tesspipe::OpenFileSource(native); },
                       .path = native};
}

class qtFiles final : public p::Files {
 public:
  QPointer<QWidget> parent;

  void pickImages(int max, std::function<void(std::vector<p::PickedImage>)> done) override {
    pickPaths(parent, PickKind::images, max, [done = std::move(done)](QStringList paths) {
      std::vector<p::PickedImage> out;
      for (const QString& path : paths) {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) continue;
        const QFileInfo info(path);
        out.push_back({.name = info.fileName().toStdString(),
                       .mime = QMimeDatabase().mimeTypeForFile(info).name().toStdString(),
                       .bytes = bytesOf(f.readAll()),
                       .modUnix = info.lastModified().toSecsSinceEpoch()});
      }
      done(std::move(out));
    });
  }
  void pickFiles(int max,
                 std::function<void(tess::Result<std::vector<p::PickedFile>>)> done) override {
    pickPaths(parent, PickKind::files, max, [done = std::move(done)](QStringList paths) {
      std::vector<p::PickedFile> out;
      for (const QString& path : paths) out.push_back(pickedFile(path));
      done(std::move(out));
    });
  }
  tess::Result<p::PickedFile> fileFromURL(const std::string& uri) override {
    const QUrl url(qs(uri));
    if (url.isLocalFile()) return pickedFile(url.toLocalFile());
    return tess::fail(tess::errorf("cannot open %q on this desktop", uri));
  }
  void saveToPhotos(const std::string&, const std::string&, const std::string&,
                    std::function<void(tess::Result<bool>)> done) override {
    done(tess::fail(tess::Error("no photo library on this desktop")));
  }
  void shareText(const std::string&) override {}  // no share sheet on the desktop
  void shareFiles(const std::vector<p::ShareFile>&) override {}
  void reveal(const std::string& folder) override { revealInFileManager(qs(folder)); }
  void open(const std::string& path) override { openWithSystem(qs(path)); }
};

// Nothing of the touch platforms' residency exists here; launch at login does.
class qtBackground final : public p::Background {
 public:
  std::function<void()> keepAwake(const std::string&, bool) override {
    return [] {};
  }
  bool refreshHostPresent() const override { return false; }
  void scheduleRefresh(std::chrono::seconds) override {}
  bool dataSyncSupported() override { return false; }
  tess::Result<std::shared_ptr<p::DataSyncService>> startDataSync(const p::ForegroundNote&, bool,
                                                                  std::function<void()>) override {
    return tess::fail(tess::Error("no data-sync service on this desktop"));
  }
  void loginItemEnabled(std::function<void(bool)> report) override {
    report(desktop::loginItemEnabled());
  }
  tess::Status setLoginItem(bool on) override { return desktop::setLoginItem(on); }
};

class qtDiscovery final : public p::ServiceDiscovery {
 public:
  DnsSd sd;

  bool canDiscover() const override { return true; }
  tess::Status advertise(const std::string& instance, const std::string& type, int port) override {
    return sd.advertise(qs(instance), qs(type), port);
  }
  void browse(const std::string& type,
              std::function<void(const p::ServiceEvent&)> onEvent) override {
    (void)sd.browse(qs(type), [onEvent = std::move(onEvent)](const serviceEvent& ev) {
      p::ServiceEvent out{.instance = ev.instance.toStdString(),
                          .type = ev.type.toStdString(),
                          .host = ev.host.toStdString(),
                          .port = ev.port,
                          .removed = ev.removed};
      for (auto it = ev.txt.begin(); it != ev.txt.end(); ++it) {
        out.txt[it.key().toStdString()] = it.value().toStdString();
      }
      if (!ev.error.isEmpty()) out.error = tess::Error(ev.error.toStdString());
      onEvent(out);
    });
  }
  tess::Result<std::vector<std::string>> resolve(const std::string& host) override {
    const QHostInfo info = QHostInfo::fromName(qs(host));  // blocking, any thread
    if (info.error() != QHostInfo::NoError) {
      return tess::fail(tess::errorf("resolve %q: %s", host, info.errorString().toStdString()));
    }
    std::vector<std::string> out;
    for (const auto& a : info.addresses()) out.push_back(a.toString().toStdString());
    return out;
  }
};

std::unique_ptr<KeyValueStorage> openStorage() {
  auto fs = FileStorage::OpenDefault();
  if (fs) return std::make_unique<FileStorage>(std::move(*fs));
  logOnce(
      "storage",
      QString("%1: preferences and the feed last for this run only").arg(qs(fs.error().message())));
  return std::make_unique<MemoryStorage>();
}

}  // namespace

struct QtPlatform::impl {
  qtLoop loop;
  qtSystem system;
  std::unique_ptr<KeyValueStorage> storage = openStorage();
  qtClipboard clipboard;
  qtEvents events;
  qtFeedback feedback;
  qtFiles files;
  qtBackground background;
  qtDiscovery dnssd;

  explicit impl(const QtPlatformOptions& o) : system(o.launchedAtLogin) {}
};

QtPlatform::QtPlatform(QtPlatformOptions opts)
    : m_impl(std::make_unique<impl>(opts)),
      m_platform(
          std::make_unique<platform::Platform>(platform::Platform{.loop = m_impl->loop,
                                                                  .system = m_impl->system,
                                                                  .storage = *m_impl->storage,
                                                                  .clipboard = m_impl->clipboard,
                                                                  .events = m_impl->events,
                                                                  .feedback = m_impl->feedback,
                                                                  .files = m_impl->files,
                                                                  .background = m_impl->background,
                                                                  .dnssd = m_impl->dnssd})) {}

QtPlatform::~QtPlatform() = default;

DesktopClipboard& QtPlatform::clipboard() { return m_impl->clipboard.clip; }

void QtPlatform::setToastSink(
    std::function<void(platform::ToastTone, const std::string&, const std::string&)> sink) {
  m_impl->feedback.toastSink = std::move(sink);
}

void QtPlatform::setDialogParent(QWidget* parent) { m_impl->files.parent = parent; }

void QtPlatform::setNotifier(std::unique_ptr<SystemNotifier> n) {
  m_impl->feedback.notifier = std::move(n);
}

void QtPlatform::runExitHandlers(std::function<void()> then, std::chrono::milliseconds timeout) {
  m_impl->events.runExit(std::move(then), timeout);
}

}  // namespace tessivo::desktop
