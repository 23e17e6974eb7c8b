// Avahi: one client on a threaded poll. The client is made with AVAHI_CLIENT_NO_FAIL, so
// a missing daemon is waited for; the advertisement and the browsers are (re)made each
// time the client reaches the running state. Every Avahi call outside the poll's own
// callbacks holds the poll's lock.
#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-client/publish.h>
#include <avahi-common/address.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/thread-watch.h>

#include <QByteArray>
#include <mutex>
#include <vector>

#include "desktop/dnssd.hpp"
#include "desktop/log.hpp"
#include "tess/fmt.hpp"

namespace tessivo::desktop {
namespace {

struct browseReq {
  QByteArray type;
  std::function<void(serviceEvent)> onEvent;
  AvahiServiceBrowser* browser = nullptr;
};

class avahiDnssd final : public dnssdNative {
 public:
  avahiDnssd() {
    m_poll = avahi_threaded_poll_new();
    if (!m_poll) return;
    int err = 0;
    m_client = avahi_client_new(avahi_threaded_poll_get(m_poll), AVAHI_CLIENT_NO_FAIL,
                                &avahiDnssd::onClient, this, &err);
    if (!m_client) {
      logOnce("dnssd", QString("DNS-SD is off: %1").arg(avahi_strerror(err)));
      return;
    }
    avahi_threaded_poll_start(m_poll);
  }

  ~avahiDnssd() override {
    if (!m_poll) return;
    avahi_threaded_poll_stop(m_poll);
    if (m_client) avahi_client_free(m_client);  // frees the group, browsers and resolvers
    avahi_threaded_poll_free(m_poll);
  }

  tess::Status advertise(const QString& instance, const QString& type, int port) override {
    if (!m_client) return tess::fail(tess::Error("DNS-SD is not available"));
    avahi_threaded_poll_lock(m_poll);
    m_name = instance.toUtf8();
    m_type = type.toUtf8();
    m_port = port;
    m_advertise = true;
    if (avahi_client_get_state(m_client) == AVAHI_CLIENT_S_RUNNING) publish();
    avahi_threaded_poll_unlock(m_poll);
    return {};
  }

  tess::Status browse(const QString& type, std::function<void(serviceEvent)> onEvent) override {
    if (!m_client) return tess::fail(tess::Error("DNS-SD is not available"));
    avahi_threaded_poll_lock(m_poll);
    m_browses.push_back(std::make_unique<browseReq>(browseReq{type.toUtf8(), std::move(onEvent)}));
    if (avahi_client_get_state(m_client) == AVAHI_CLIENT_S_RUNNING) startBrowse(*m_browses.back());
    avahi_threaded_poll_unlock(m_poll);
    return {};
  }

 private:
  static void onClient(AvahiClient* c, AvahiClientState state, void* self) {
    auto* me = static_cast<avahiDnssd*>(self);
    if (!me->m_client) me->m_client = c;  // the first call comes from inside avahi_client_new
    switch (state) {
      case AVAHI_CLIENT_S_RUNNING:
        if (me->m_advertise) me->publish();
        for (auto& b : me->m_browses) me->startBrowse(*b);
        break;
      case AVAHI_CLIENT_S_COLLISION:
      case AVAHI_CLIENT_S_REGISTERING:
        if (me->m_group) avahi_entry_group_reset(me->m_group);
        break;
      case AVAHI_CLIENT_CONNECTING:
        logOnce("dnssd", "no Avahi daemon: DNS-SD waits for one");
        me->forgetObjects();
        break;
      case AVAHI_CLIENT_FAILURE:
        me->forgetObjects();
        logOnce("dnssd-fail",
                QString("DNS-SD stopped: %1").arg(avahi_strerror(avahi_client_errno(c))));
        break;
    }
  }

  // The daemon went away: what was made on it is void (the client frees it) and is made
  // again when the client runs.
  void forgetObjects() {
    m_group = nullptr;
    for (auto& b : m_browses) b->browser = nullptr;
  }

  void publish() {
    if (!m_group) {
      m_group = avahi_entry_group_new(m_client, &avahiDnssd::onGroup, this);
      if (!m_group) return;
    }
    if (!avahi_entry_group_is_empty(m_group)) return;
    const int rc = avahi_entry_group_add_service(
        m_group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0), m_name.constData(),
        m_type.constData(), nullptr, nullptr, static_cast<uint16_t>(m_port), nullptr);
    if (rc == AVAHI_ERR_COLLISION) {
      rename();
      return;
    }
    if (rc < 0 || avahi_entry_group_commit(m_group) < 0) {
      logOnce(
          "dnssd-publish",
          QString("cannot advertise %1: %2").arg(QString::fromUtf8(m_name), avahi_strerror(rc)));
    }
  }

  // Another machine has the name: take the daemon's next variant ("name #2").
  void rename() {
    char* alt = avahi_alternative_service_name(m_name.constData());
    m_name = alt;
    avahi_free(alt);
    avahi_entry_group_reset(m_group);
    publish();
  }

  static void onGroup(AvahiEntryGroup*, AvahiEntryGroupState state, void* self) {
    if (state == AVAHI_ENTRY_GROUP_COLLISION) static_cast<avahiDnssd*>(self)->rename();
  }

  void startBrowse(browseReq& b) {
    if (b.browser) return;
    b.browser =
        avahi_service_browser_new(m_client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, b.type.constData(),
                                  nullptr, AvahiLookupFlags(0), &avahiDnssd::onBrowse, &b);
  }

  static void onBrowse(AvahiServiceBrowser* br, AvahiIfIndex iface, AvahiProtocol proto,
                       AvahiBrowserEvent event, const char* name, const char* type,
                       const char* domain, AvahiLookupResultFlags, void* req) {
    auto* b = static_cast<browseReq*>(req);
    switch (event) {
      case AVAHI_BROWSER_NEW:
        // The resolver frees itself in its callback.
        // IPv4 addresses: the peer link listens, beacons and sweeps on IPv4.
        avahi_service_resolver_new(avahi_service_browser_get_client(br), iface, proto, name, type,
                                   domain, AVAHI_PROTO_INET, AvahiLookupFlags(0),
                                   &avahiDnssd::onResolve, b);
        break;
      case AVAHI_BROWSER_REMOVE:
        b->onEvent(serviceEvent{
            .instance = QString::fromUtf8(name), .type = QString::fromUtf8(type), .removed = true});
        break;
      case AVAHI_BROWSER_FAILURE:
        b->onEvent(serviceEvent{
            .type = QString::fromUtf8(b->type),
            .error = avahi_strerror(avahi_client_errno(avahi_service_browser_get_client(br)))});
        break;
      default:
        break;
    }
  }

  static void onResolve(AvahiServiceResolver* r, AvahiIfIndex, AvahiProtocol,
                        AvahiResolverEvent event, const char* name, const char* type, const char*,
                        const char* host, const AvahiAddress* addr, uint16_t port,
                        AvahiStringList* txt, AvahiLookupResultFlags, void* req) {
    auto* b = static_cast<browseReq*>(req);
    if (event == AVAHI_RESOLVER_FOUND) {
      // The address the daemon resolved rather than the ".local" name: looking that name
      // up again works only where the system resolver speaks mDNS (nss-mdns).
      char text[AVAHI_ADDRESS_STR_MAX] = {};
      if (addr) avahi_address_snprint(text, sizeof text, addr);
      serviceEvent ev{.instance = QString::fromUtf8(name),
                      .type = QString::fromUtf8(type),
                      .host = text[0] ? QString::fromLatin1(text) : QString::fromUtf8(host),
                      .port = port};
      for (AvahiStringList* t = txt; t; t = avahi_string_list_get_next(t)) {
        char* key = nullptr;
        char* value = nullptr;
        size_t size = 0;
        if (avahi_string_list_get_pair(t, &key, &value, &size) == 0) {
          ev.txt.insert(QString::fromUtf8(key), value ? QString::fromUtf8(value, size) : QString());
          avahi_free(key);
          avahi_free(value);
        }
      }
      b->onEvent(std::move(ev));
    }
    avahi_service_resolver_free(r);
  }

  AvahiThreadedPoll* m_poll = nullptr;
  AvahiClient* m_client = nullptr;
  AvahiEntryGroup* m_group = nullptr;
  bool m_advertise = false;
  QByteArray m_name, m_type;
  int m_port = 0;
  std::vector<std::unique_ptr<browseReq>> m_browses;
};

}  // namespace

std::unique_ptr<dnssdNative> makeDnssdNative() { return std::make_unique<avahiDnssd>(); }

}  // namespace tessivo::desktop
