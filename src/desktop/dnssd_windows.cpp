// Windows 10's DNS-SD API (windns.h, dnsapi.dll): DnsServiceRegister for the
// advertisement, DnsServiceBrowse for PTR answers and DnsServiceResolve for each new
// instance. Callbacks come on system threads; DnsSd moves them to the UI thread.
#include <windows.h>
// windns.h needs the types of windows.h.
#include <windns.h>

#include <QString>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "desktop/dnssd.hpp"
#include "desktop/log.hpp"
#include "tess/fmt.hpp"

namespace tessivo::desktop {
namespace {

// kRequestPending of winerror.h, which not every SDK's headers carry.
constexpr DWORD kRequestPending = 9506;

struct resolveCtx;

// One browse and the resolves it started. A resolve's completion comes on a system
// thread at any time, also after the program began to end: each resolve in flight is
// held in `resolving` until its completion takes it out, and the end cancels them all
// and silences the ones still to come, which keep the browse alive until they have run.
struct browseCtx : std::enable_shared_from_this<browseCtx> {
  browseCtx(std::wstring q, std::function<void(serviceEvent)> fn)
      : query(std::move(q)), onEvent(std::move(fn)) {}
  std::wstring query;
  std::function<void(serviceEvent)> onEvent;
  DNS_SERVICE_CANCEL cancel{};
  std::mutex mu;  // guards the two below
  bool closing = false;
  std::map<resolveCtx*, std::shared_ptr<resolveCtx>> resolving;

  // Cancels every resolve in flight; their completions then report nothing.
  void close() {
    std::vector<std::shared_ptr<resolveCtx>> pending;
    {
      std::lock_guard l(mu);
      closing = true;
      for (auto& [raw, held] : resolving) pending.push_back(held);
    }
    // Outside the lock: a completion that runs meanwhile takes the lock itself.
    for (auto& r : pending) cancelResolve(*r);
  }
  static void cancelResolve(resolveCtx& r);
};

struct resolveCtx {
  std::shared_ptr<browseCtx> browse;
  std::wstring name;
  DNS_SERVICE_CANCEL cancel{};
};

void browseCtx::cancelResolve(resolveCtx& r) { DnsServiceResolveCancel(&r.cancel); }

// "Name._tesspipe._tcp.local" -> instance "Name" and type "_tesspipe._tcp".
void splitFullName(const QString& full, QString& instance, QString& type) {
  const int at = full.indexOf("._");
  instance = at < 0 ? full : full.left(at);
  type = at < 0 ? QString() : full.mid(at + 1);
  if (type.endsWith(".local")) type.chop(6);
}

void WINAPI onResolved(DWORD status, PVOID ctx, PDNS_SERVICE_INSTANCE inst) {
  auto* raw = static_cast<resolveCtx*>(ctx);
  std::shared_ptr<resolveCtx> r;
  bool closing = false;
  {
    std::lock_guard l(raw->browse->mu);
    auto& held = raw->browse->resolving;
    if (auto it = held.find(raw); it != held.end()) {
      r = std::move(it->second);
      held.erase(it);
    }
    closing = raw->browse->closing;
  }
  if (status != ERROR_SUCCESS || !inst || closing || !r) {
    if (inst) DnsServiceFreeInstance(inst);
    return;
  }
  serviceEvent ev;
  splitFullName(QString::fromWCharArray(inst->pszInstanceName), ev.instance, ev.type);
  ev.host = QString::fromWCharArray(inst->pszHostName);
  ev.port = inst->wPort;
  for (DWORD i = 0; i < inst->dwPropertyCount; ++i) {
    ev.txt.insert(QString::fromWCharArray(inst->keys[i]),
                  inst->values[i] ? QString::fromWCharArray(inst->values[i]) : QString());
  }
  DnsServiceFreeInstance(inst);
  r->browse->onEvent(std::move(ev));
}

void WINAPI onBrowse(DWORD status, PVOID ctx, PDNS_RECORD records) {
  auto* b = static_cast<browseCtx*>(ctx);
  if (status != ERROR_SUCCESS) {
    b->onEvent(serviceEvent{.error = QString("browse failed with code %1").arg(status)});
    return;
  }
  for (PDNS_RECORD rec = records; rec; rec = rec->pNext) {
    if (rec->wType != DNS_TYPE_PTR) continue;
    const QString full = QString::fromWCharArray(rec->Data.PTR.pNameHost);
    if (rec->dwTtl == 0) {  // a goodbye: the service went away
      serviceEvent ev{.removed = true};
      splitFullName(full, ev.instance, ev.type);
      b->onEvent(std::move(ev));
      continue;
    }
    auto r = std::make_shared<resolveCtx>(resolveCtx{b->shared_from_this(), full.toStdWString()});
    DNS_SERVICE_RESOLVE_REQUEST req{};
    req.Version = DNS_QUERY_REQUEST_VERSION1;
    req.QueryName = r->name.data();
    req.pResolveCompletionCallback = &onResolved;
    req.pQueryContext = r.get();
    {
      // Held before the request, so that neither its completion nor the end can miss it.
      std::lock_guard l(b->mu);
      if (b->closing) break;
      b->resolving.emplace(r.get(), r);
    }
    if (DnsServiceResolve(&req, &r->cancel) != kRequestPending) {
      std::lock_guard l(b->mu);
      b->resolving.erase(r.get());  // no completion will come
    }
  }
  if (records) DnsRecordListFree(records, DnsFreeRecordList);
}

void WINAPI onRegistered(DWORD status, PVOID, PDNS_SERVICE_INSTANCE inst) {
  if (status != ERROR_SUCCESS) {
    logOnce("dnssd-publish", QString("cannot advertise: code %1").arg(status));
  }
  if (inst) DnsServiceFreeInstance(inst);
}

class winDnssd final : public dnssdNative {
 public:
  ~winDnssd() override {
    if (m_instance) {
      DnsServiceDeRegister(&m_register, nullptr);
      DnsServiceFreeInstance(m_instance);
    }
    for (auto& b : m_browses) {
      DnsServiceBrowseCancel(&b->cancel);
      b->close();
    }
  }

  tess::Status advertise(const QString& instance, const QString& type, int port) override {
    wchar_t host[256] = {};
    DWORD size = 256;
    GetComputerNameExW(ComputerNameDnsHostname, host, &size);
    const std::wstring full = (instance + "." + type + ".local").toStdWString();
    const std::wstring hostName = QString::fromWCharArray(host).append(".local").toStdWString();
    m_instance = DnsServiceConstructInstance(full.c_str(), hostName.c_str(), nullptr, nullptr,
                                             static_cast<WORD>(port), 0, 0, 0, nullptr, nullptr);
    if (!m_instance) return tess::fail(tess::Error("cannot build the DNS-SD instance"));
    m_register.Version = DNS_QUERY_REQUEST_VERSION1;
    m_register.pServiceInstance = m_instance;
    m_register.pRegisterCompletionCallback = &onRegistered;
    const DWORD rc = DnsServiceRegister(&m_register, &m_registerCancel);
    if (rc != kRequestPending) {
      return tess::fail(
          tess::errorf("DnsServiceRegister failed with code %d", static_cast<long long>(rc)));
    }
    return {};
  }

  tess::Status browse(const QString& type, std::function<void(serviceEvent)> onEvent) override {
    auto b = std::make_shared<browseCtx>((type + ".local").toStdWString(), std::move(onEvent));
    DNS_SERVICE_BROWSE_REQUEST req{};
    req.Version = DNS_QUERY_REQUEST_VERSION1;
    req.QueryName = b->query.c_str();
    req.pBrowseCallback = &onBrowse;
    req.pQueryContext = b.get();
    const DNS_STATUS rc = DnsServiceBrowse(&req, &b->cancel);
    if (rc != kRequestPending) {
      return tess::fail(
          tess::errorf("DnsServiceBrowse failed with code %d", static_cast<long long>(rc)));
    }
    m_browses.push_back(std::move(b));
    return {};
  }

 private:
  PDNS_SERVICE_INSTANCE m_instance = nullptr;
  DNS_SERVICE_REGISTER_REQUEST m_register{};
  DNS_SERVICE_CANCEL m_registerCancel{};
  std::vector<std::shared_ptr<browseCtx>> m_browses;
};

// Wine carries dnsapi.dll's DNS-SD calls as stubs that end the program when called, so
// there the service is off from the start, said once in the log.
bool underWine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

class offDnssd final : public dnssdNative {
 public:
  tess::Status advertise(const QString&, const QString&, int) override { return off(); }
  tess::Status browse(const QString&, std::function<void(serviceEvent)>) override { return off(); }

 private:
  static tess::Status off() {
    logOnce("dnssd", "DNS-SD is off: this system does not provide it (Wine)");
    return tess::fail(tess::Error("DNS-SD is not available"));
  }
};

}  // namespace

std::unique_ptr<dnssdNative> makeDnssdNative() {
  if (underWine()) return std::make_unique<offDnssd>();
  return std::make_unique<winDnssd>();
}

}  // namespace tessivo::desktop
