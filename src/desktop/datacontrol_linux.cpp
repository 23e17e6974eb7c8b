#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#include <wayland-client.h>

#include <QImage>
#include <QMimeData>
#include <QSocketNotifier>
#include <QTimer>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "desktop/datacontrol.hpp"
#include "tess/fd_posix.hpp"
#include "tess/fmt.hpp"

// The interface tables wayland-scanner made from the protocol files (C linkage).
extern "C" {
extern const struct wl_interface ext_data_control_manager_v1_interface;
extern const struct wl_interface ext_data_control_device_v1_interface;
extern const struct wl_interface ext_data_control_source_v1_interface;
extern const struct wl_interface ext_data_control_offer_v1_interface;
extern const struct wl_interface zwlr_data_control_manager_v1_interface;
extern const struct wl_interface zwlr_data_control_device_v1_interface;
extern const struct wl_interface zwlr_data_control_source_v1_interface;
extern const struct wl_interface zwlr_data_control_offer_v1_interface;
}

namespace tessivo::desktop {
namespace {

// Both protocols carry the same messages in the same order; only the interface names
// and versions differ. So one client drives either through the raw proxy calls.
struct protocol {
  const char* global;
  const char* label;
  const wl_interface* manager;
  const wl_interface* device;
  const wl_interface* source;
  const wl_interface* offer;
  std::uint32_t maxVersion;
};
// The standard protocol first: a compositor offering both prefers it.
const protocol kProtocols[] = {
    {"ext_data_control_manager_v1", "ext-data-control-v1", &ext_data_control_manager_v1_interface,
     &ext_data_control_device_v1_interface, &ext_data_control_source_v1_interface,
     &ext_data_control_offer_v1_interface, 1},
    {"zwlr_data_control_manager_v1", "wlr-data-control-unstable-v1",
     &zwlr_data_control_manager_v1_interface, &zwlr_data_control_device_v1_interface,
     &zwlr_data_control_source_v1_interface, &zwlr_data_control_offer_v1_interface, 2},
};

// Request opcodes, equal in both protocols.
enum : std::uint32_t {
  managerCreateSource = 0,
  managerGetDevice = 1,
  managerDestroy = 2,
  deviceSetSelection = 0,
  deviceDestroy = 1,
  sourceOffer = 0,
  sourceDestroy = 1,
  offerReceive = 0,
  offerDestroy = 1,
};

// Listener tables in the layout the protocol's events have.
struct deviceListener {
  void (*dataOffer)(void*, wl_proxy*, wl_proxy*);
  void (*selection)(void*, wl_proxy*, wl_proxy*);
  void (*finished)(void*, wl_proxy*);
  void (*primarySelection)(void*, wl_proxy*, wl_proxy*);
};
struct sourceListener {
  void (*send)(void*, wl_proxy*, const char*, std::int32_t);
  void (*cancelled)(void*, wl_proxy*);
};
struct offerListener {
  void (*offer)(void*, wl_proxy*, const char*);
};

void addListener(wl_proxy* p, const void* table, void* data) {
  // The proxy's listener is an array of function pointers; ours is laid out as one.
  wl_proxy_add_listener(
      p, const_cast<void (**)(void)>(reinterpret_cast<void (*const*)(void)>(table)), data);
}

void destroyProxy(wl_proxy* p, std::uint32_t destroyOpcode) {
  if (!p) return;
  wl_proxy_marshal_flags(p, destroyOpcode, nullptr, wl_proxy_get_version(p),
                         WL_MARSHAL_FLAG_DESTROY);
}

// The text formats that owners offer for the same UTF-8 text; the first one present is read.
const char* const kTextFormats[] = {"text/plain;charset=utf-8", "UTF8_STRING", "text/plain", "TEXT",
                                    "STRING"};
// Formats read besides text: what DesktopClipboard's readers look at.
const char* const kKeptFormats[] = {"text/uri-list", "x-special/gnome-copied-files",
                                    kPasswordHintFormat};
// Offered with everything we put on the clipboard, so that the selection event of our own
// copy is known as ours while our source lives (a clipboard manager may repeat the type,
// but only after our source was cancelled).
constexpr char kOwnFormat[] = "application/x-tessivo-own";

bool isText(const QString& f) {
  for (const char* t : kTextFormats)
    if (f == QLatin1String(t)) return true;
  return false;
}

// A pipe read to its end without blocking the UI thread.
struct pendingRead {
  QString format;
  tess::uniqueFd fd;
  QByteArray bytes;
  std::unique_ptr<QSocketNotifier> notifier;
  bool done = false;
};

// A pipe written to its end for a program that pastes our content.
struct pendingWrite {
  tess::uniqueFd fd;
  QByteArray bytes;
  qsizetype at = 0;
  std::unique_ptr<QSocketNotifier> notifier;
};

class dataControlClipboard final : public backgroundClipboard {
 public:
  dataControlClipboard(wl_display* display, dataControlLimits limits)
      : m_display(display), m_limits(limits), m_data(std::make_unique<QMimeData>()) {
    m_readTimer.setSingleShot(true);
    connect(&m_readTimer, &QTimer::timeout, this, [this] { publishRead(); });
  }

  ~dataControlClipboard() override {
    m_reads.clear();
    m_writes.clear();
    for (auto& [offer, formats] : m_offers) destroyProxy(offer, offerDestroy);
    destroyProxy(m_source, sourceDestroy);
    destroyProxy(m_device, deviceDestroy);
    destroyProxy(m_manager, managerDestroy);
    if (m_seat) wl_proxy_destroy(m_seat);
    if (m_registry) wl_proxy_destroy(m_registry);
    wl_display_disconnect(m_display);
  }

  tess::Status start(const std::string& name) {
    m_registry = reinterpret_cast<wl_proxy*>(wl_display_get_registry(m_display));
    static const struct {
      void (*global)(void*, wl_proxy*, std::uint32_t, const char*, std::uint32_t);
      void (*remove)(void*, wl_proxy*, std::uint32_t);
    } registryListener = {
        [](void* self, wl_proxy*, std::uint32_t id, const char* iface, std::uint32_t version) {
          static_cast<dataControlClipboard*>(self)->onGlobal(id, iface, version);
        },
        [](void*, wl_proxy*, std::uint32_t) {}};
    addListener(m_registry, &registryListener, this);
    if (wl_display_roundtrip(m_display) < 0)
      return tess::fail(tess::errorf("wayland display %s: %s", name, std::strerror(errno)));
    if (!m_seat) return tess::fail("the wayland compositor offers no seat");
    int best = -1;
    for (std::size_t i = 0; i < std::size(kProtocols); ++i) {
      if (m_managerIds[i] && best < 0) best = static_cast<int>(i);
    }
    if (best < 0) return tess::fail("the wayland compositor offers no data-control protocol");
    m_proto = &kProtocols[best];
    const std::uint32_t version = std::min(m_managerVersions[best], m_proto->maxVersion);
    m_manager = static_cast<wl_proxy*>(wl_registry_bind(
        reinterpret_cast<wl_registry*>(m_registry), m_managerIds[best], m_proto->manager, version));
    m_device = wl_proxy_marshal_flags(m_manager, managerGetDevice, m_proto->device, version, 0,
                                      nullptr, m_seat);
    static const deviceListener dl = {
        [](void* self, wl_proxy*, wl_proxy* offer) {
          static_cast<dataControlClipboard*>(self)->onDataOffer(offer);
        },
        [](void* self, wl_proxy*, wl_proxy* offer) {
          static_cast<dataControlClipboard*>(self)->onSelection(offer);
        },
        [](void* self, wl_proxy*) { static_cast<dataControlClipboard*>(self)->onFinished(); },
        [](void* self, wl_proxy*, wl_proxy* offer) {
          // The primary selection (middle click) is not synced.
          static_cast<dataControlClipboard*>(self)->dropOffer(offer);
        }};
    addListener(m_device, &dl, this);
    // The selection that exists when we connect is content, not a copy: it is read so
    // that a manual send finds it, but not announced.
    m_starting = true;
    const int rt = wl_display_roundtrip(m_display);
    m_starting = false;
    if (rt < 0)
      return tess::fail(tess::errorf("wayland display %s: %s", name, std::strerror(errno)));
    if (!m_reads.empty()) m_quietGeneration = m_generation;
    m_notifier =
        std::make_unique<QSocketNotifier>(wl_display_get_fd(m_display), QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, [this] { pump(); });
    // Events the roundtrips left queued, and anything they made us send.
    QTimer::singleShot(0, this, [this] { pump(); });
    return {};
  }

  const QMimeData* data() const override { return m_data.get(); }
  QString protocolName() const override { return QString::fromLatin1(m_proto->label); }

  void set(QMimeData* d) override {
    std::unique_ptr<QMimeData> owned(d);
    if (!m_device) return;
    // The old source goes only after the new one holds the selection: destroyed first,
    // it would leave an empty clipboard for a moment, and an empty selection event.
    wl_proxy* const old = std::exchange(m_source, nullptr);
    m_source = wl_proxy_marshal_flags(m_manager, managerCreateSource, m_proto->source,
                                      wl_proxy_get_version(m_manager), 0, nullptr);
    static const sourceListener sl = {
        [](void* self, wl_proxy* src, const char* format, std::int32_t fd) {
          static_cast<dataControlClipboard*>(self)->onSend(src, format, fd);
        },
        [](void* self, wl_proxy* src) {
          static_cast<dataControlClipboard*>(self)->onCancelled(src);
        }};
    addListener(m_source, &sl, this);
    std::set<QString> offered;
    auto offer = [&](const QString& f) {
      if (!offered.insert(f).second) return;
      wl_proxy_marshal_flags(m_source, sourceOffer, nullptr, wl_proxy_get_version(m_source), 0,
                             f.toUtf8().constData());
    };
    for (const QString& f : owned->formats()) {
      if (f == QLatin1String("application/x-qt-image")) continue;  // Qt's own, not a MIME type
      if (isText(f)) {
        for (const char* t : kTextFormats) offer(QString::fromLatin1(t));
      } else {
        offer(f);
      }
    }
    offer(QString::fromLatin1(kOwnFormat));
    wl_proxy_marshal_flags(m_device, deviceSetSelection, nullptr, wl_proxy_get_version(m_device), 0,
                           m_source);
    destroyProxy(old, sourceDestroy);
    wl_display_flush(m_display);
    // Our copy is the content from now on; a read still running for an older selection
    // must not replace it.
    ++m_generation;
    abandonRead();
    m_data = std::move(owned);
    emit changed();
  }

  void announce() {
    if (m_starting) return;
    if (m_generation == std::exchange(m_quietGeneration, kNoGeneration)) return;
    emit changed();
  }

 private:
  void onGlobal(std::uint32_t id, const char* iface, std::uint32_t version) {
    if (!m_seat && std::strcmp(iface, "wl_seat") == 0) {
      m_seat = static_cast<wl_proxy*>(
          wl_registry_bind(reinterpret_cast<wl_registry*>(m_registry), id, &wl_seat_interface, 1));
      return;
    }
    for (std::size_t i = 0; i < std::size(kProtocols); ++i) {
      if (std::strcmp(iface, kProtocols[i].global) == 0) {
        m_managerIds[i] = id;
        m_managerVersions[i] = version;
      }
    }
  }

  void pump() {
    while (wl_display_prepare_read(m_display) != 0) {
      if (wl_display_dispatch_pending(m_display) < 0) return lost();
    }
    wl_display_flush(m_display);
    if (wl_display_read_events(m_display) < 0) return lost();
    if (wl_display_dispatch_pending(m_display) < 0) return lost();
    wl_display_flush(m_display);
  }

  // The compositor closed the connection (it ended, or found a protocol error).
  void lost() {
    if (m_notifier) m_notifier->setEnabled(false);
    m_device = nullptr;  // gone with the connection; never touched again
    logOnceLost();
  }
  void logOnceLost() {
    qWarning(
        "tessivo: clipboard: the wayland compositor closed the connection; background "
        "sync has stopped");
  }

  void onDataOffer(wl_proxy* offer) {
    m_offers[offer] = {};
    static const offerListener ol = {[](void* self, wl_proxy* o, const char* format) {
      auto* c = static_cast<dataControlClipboard*>(self);
      auto it = c->m_offers.find(o);
      // Bounded: an owner may offer only so many formats that we keep track of.
      if (it != c->m_offers.end() && it->second.size() < 256)
        it->second.push_back(QString::fromUtf8(format));
    }};
    addListener(offer, &ol, this);
  }

  void dropOffer(wl_proxy* offer) {
    if (!offer) return;
    m_offers.erase(offer);
    destroyProxy(offer, offerDestroy);
  }

  void onFinished() {
    // The seat went away; the device is no longer usable.
    destroyProxy(m_device, deviceDestroy);
    m_device = nullptr;
  }

  void onSelection(wl_proxy* offer) {
    ++m_generation;
    abandonRead();
    if (m_selection && m_selection != offer) dropOffer(m_selection);
    m_selection = offer;
    if (!offer) {
      m_data = std::make_unique<QMimeData>();
      announce();
      return;
    }
    const std::vector<QString> formats = m_offers[offer];
    const bool own = m_source && std::find(formats.begin(), formats.end(),
                                           QLatin1String(kOwnFormat)) != formats.end();
    if (own) return;  // data() already is what we put there
    startRead(offer, formats);
  }

  void startRead(wl_proxy* offer, const std::vector<QString>& formats) {
    auto has = [&](const QString& f) {
      return std::find(formats.begin(), formats.end(), f) != formats.end();
    };
    std::vector<QString> wanted;
    for (const char* t : kTextFormats) {
      if (has(QString::fromLatin1(t))) {
        wanted.push_back(QString::fromLatin1(t));
        break;
      }
    }
    for (const char* k : kKeptFormats)
      if (has(QString::fromLatin1(k))) wanted.push_back(QString::fromLatin1(k));
    // The owner's PNG as it is, so that equal images give equal keys; else its first image
    // format, converted.
    if (has(QStringLiteral("image/png"))) {
      wanted.push_back(QStringLiteral("image/png"));
    } else {
      for (const QString& f : formats) {
        if (f.startsWith(QLatin1String("image/"))) {
          wanted.push_back(f);
          break;
        }
      }
    }
    const std::uint64_t gen = m_generation;
    for (const QString& f : wanted) {
      int p[2];
      if (::pipe2(p, O_CLOEXEC) != 0) continue;
      tess::uniqueFd rd(p[0]), wr(p[1]);
      ::fcntl(rd.get(), F_SETFL, ::fcntl(rd.get(), F_GETFL) | O_NONBLOCK);
      wl_proxy_marshal_flags(offer, offerReceive, nullptr, wl_proxy_get_version(offer), 0,
                             f.toUtf8().constData(), wr.get());
      wl_display_flush(m_display);
      wr.reset();  // the request holds its own copy; the owner writes, we read to the end
      auto r = std::make_unique<pendingRead>();
      r->format = f;
      r->fd = std::move(rd);
      r->notifier = std::make_unique<QSocketNotifier>(r->fd.get(), QSocketNotifier::Read);
      pendingRead* raw = r.get();
      connect(r->notifier.get(), &QSocketNotifier::activated, this,
              [this, raw, gen] { readSome(raw, gen); });
      m_reads.push_back(std::move(r));
    }
    if (m_reads.empty()) {
      publishRead();
      return;
    }
    m_readTimer.start(m_limits.readTimeoutMs);
  }

  void readSome(pendingRead* r, std::uint64_t gen) {
    if (gen != m_generation || r->done) return;
    char buf[65536];
    for (;;) {
      const ssize_t n = ::read(r->fd.get(), buf, sizeof buf);
      if (n > 0) {
        if (static_cast<std::size_t>(r->bytes.size()) + static_cast<std::size_t>(n) >
            m_limits.maxFormatBytes) {
          r->bytes.clear();  // too large to keep: as if not offered
          finishOne(r);
          return;
        }
        r->bytes.append(buf, static_cast<qsizetype>(n));
        continue;
      }
      if (n < 0 && (errno == EINTR)) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      finishOne(r);  // end of data, or an error: what arrived is what there is
      return;
    }
  }

  void finishOne(pendingRead* r) {
    r->done = true;
    r->notifier->setEnabled(false);
    r->fd.reset();
    for (const auto& p : m_reads)
      if (!p->done) return;
    publishRead();
  }

  void publishRead() {
    m_readTimer.stop();
    auto d = std::make_unique<QMimeData>();
    for (const auto& r : m_reads) {
      if (r->bytes.isEmpty() && !r->done) continue;
      if (isText(r->format)) {
        d->setText(r->format == QLatin1String("STRING") ? QString::fromLatin1(r->bytes)
                                                        : QString::fromUtf8(r->bytes));
      } else if (r->format.startsWith(QLatin1String("image/")) &&
                 r->format != QLatin1String("image/png")) {
        QImage img;
        if (img.loadFromData(r->bytes)) d->setImageData(img);
      } else if (!r->bytes.isEmpty()) {
        d->setData(r->format, r->bytes);
      }
    }
    m_reads.clear();
    m_data = std::move(d);
    announce();
  }

  void abandonRead() {
    m_readTimer.stop();
    m_reads.clear();
  }

  void onSend(wl_proxy* src, const char* format, std::int32_t fd) {
    tess::uniqueFd out(fd);
    if (src != m_source) return;
    const QString f = QString::fromUtf8(format);
    QByteArray bytes;
    if (isText(f)) {
      bytes = f == QLatin1String("STRING") ? m_data->text().toLatin1() : m_data->text().toUtf8();
    } else if (f != QLatin1String(kOwnFormat)) {
      bytes = m_data->data(f);
    }
    ::fcntl(out.get(), F_SETFL, ::fcntl(out.get(), F_GETFL) | O_NONBLOCK);
    auto w = std::make_unique<pendingWrite>();
    w->fd = std::move(out);
    w->bytes = std::move(bytes);
    w->notifier = std::make_unique<QSocketNotifier>(w->fd.get(), QSocketNotifier::Write);
    pendingWrite* raw = w.get();
    connect(w->notifier.get(), &QSocketNotifier::activated, this, [this, raw] { writeSome(raw); });
    m_writes.push_back(std::move(w));
    writeSome(raw);
  }

  void writeSome(pendingWrite* w) {
    while (w->at < w->bytes.size()) {
      const ssize_t n = ::write(w->fd.get(), w->bytes.constData() + w->at,
                                static_cast<std::size_t>(w->bytes.size() - w->at));
      if (n > 0) {
        w->at += n;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      break;  // the reader went away (EPIPE): nothing more to give it
    }
    // Not inside the notifier's own signal: it is deleted with the write.
    QTimer::singleShot(0, this, [this, w] {
      std::erase_if(m_writes, [w](const auto& p) { return p.get() == w; });
    });
    w->notifier->setEnabled(false);
  }

  void onCancelled(wl_proxy* src) {
    // Another program's copy took over; its selection event follows.
    if (src == m_source) m_source = nullptr;
    destroyProxy(src, sourceDestroy);
  }

  wl_display* m_display;
  dataControlLimits m_limits;
  const protocol* m_proto = nullptr;
  wl_proxy* m_registry = nullptr;
  wl_proxy* m_seat = nullptr;
  wl_proxy* m_manager = nullptr;
  wl_proxy* m_device = nullptr;
  wl_proxy* m_source = nullptr;
  wl_proxy* m_selection = nullptr;
  std::uint32_t m_managerIds[std::size(kProtocols)] = {};
  std::uint32_t m_managerVersions[std::size(kProtocols)] = {};
  std::map<wl_proxy*, std::vector<QString>> m_offers;
  std::unique_ptr<QSocketNotifier> m_notifier;
  std::unique_ptr<QMimeData> m_data;
  std::vector<std::unique_ptr<pendingRead>> m_reads;
  std::vector<std::unique_ptr<pendingWrite>> m_writes;
  QTimer m_readTimer;
  static constexpr std::uint64_t kNoGeneration = ~std::uint64_t{0};
  std::uint64_t m_generation = 0;
  std::uint64_t m_quietGeneration = kNoGeneration;  // the selection found at start
  bool m_starting = false;
};

}  // namespace

tess::Result<std::unique_ptr<backgroundClipboard>> openDataControl(const std::string& display,
                                                                   dataControlLimits limits) {
  // A program that pastes from us may close its end early; that must cost it the rest of
  // the data, not us the process.
  struct sigaction old {};
  if (::sigaction(SIGPIPE, nullptr, &old) == 0 && old.sa_handler == SIG_DFL)
    ::signal(SIGPIPE, SIG_IGN);
  const char* name = display.empty() ? nullptr : display.c_str();
  wl_display* d = wl_display_connect(name);
  if (!d) {
    const std::string shown =
        name ? display : qEnvironmentVariable("WAYLAND_DISPLAY").toStdString();
    return tess::fail(tess::errorf("cannot connect to the wayland display %q", shown));
  }
  auto c = std::make_unique<dataControlClipboard>(d, limits);
  if (auto st = c->start(name ? display : std::string("WAYLAND_DISPLAY")); !st)
    return tess::fail(st.error());
  return std::unique_ptr<backgroundClipboard>(std::move(c));
}

}  // namespace tessivo::desktop
