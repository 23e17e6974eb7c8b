#include <windows.h>
// sddl.h needs the types of windows.h.
#include <sddl.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QMetaObject>
#include <QPointer>
#include <QStandardPaths>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "desktop/single_instance.hpp"
#include "tess/fmt.hpp"
#include "tess/handle_windows.hpp"
#include "tess/wide_windows.hpp"

namespace tessivo::desktop {

namespace {

constexpr DWORD kPipeBuffer = 4096;

// The words of a Win32 error code.
std::string systemText(DWORD code) {
  wchar_t* text = nullptr;
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
  std::string out = n ? tess::narrow(std::wstring_view(text, n)) : std::string();
  if (text) ::LocalFree(text);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == '.'))
    out.pop_back();
  return tess::sprintf("%s (error %d)", out, static_cast<int>(code));
}

tess::Error lastError(const std::string& what) {
  return tess::errorf("%s: %s", what, systemText(::GetLastError()));
}

// The user a process runs as, as a SID in its own buffer; empty when it cannot be read.
std::vector<BYTE> processUser(HANDLE process) {
  HANDLE raw = nullptr;
  if (!::OpenProcessToken(process, TOKEN_QUERY, &raw)) return {};
  tess::uniqueWinHandle token(raw);
  DWORD size = 0;
  ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  std::vector<BYTE> info(size);
  if (size == 0 || !::GetTokenInformation(token.get(), TokenUser, info.data(), size, &size)) {
    return {};
  }
  const PSID sid = reinterpret_cast<TOKEN_USER*>(info.data())->User.Sid;
  std::vector<BYTE> out(::GetLengthSid(sid));
  if (!::CopySid(static_cast<DWORD>(out.size()), out.data(), sid)) return {};
  return out;
}

const std::vector<BYTE>& ownUser() {
  static const std::vector<BYTE> user = processUser(::GetCurrentProcess());
  return user;
}

std::wstring sidText(const std::vector<BYTE>& sid) {
  wchar_t* text = nullptr;
  if (sid.empty() || !::ConvertSidToStringSidW(const_cast<BYTE*>(sid.data()), &text)) return {};
  std::wstring out(text);
  ::LocalFree(text);
  return out;
}

// Whether the process with this id runs as this user.
bool sameUser(ULONG pid) {
  tess::uniqueWinHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process) return false;
  const auto user = processUser(process.get());
  return !user.empty() && !ownUser().empty() &&
         ::EqualSid(const_cast<BYTE*>(user.data()), const_cast<BYTE*>(ownUser().data()));
}

// The pipe's name carries the user's SID, so that no other user's start looks for it
// and no one can guess a name that another user's instance will use.
std::wstring pipeName() { return L"\\\\.\\pipe\\io.tessivo.Tessivo-" + sidText(ownUser()); }

}  // namespace

// The listening end: a thread that waits for one client at a time on a pipe instance
// open to this user alone, checks that the client runs as this user, reads its line,
// answers and hands the line to the UI thread.
class instanceServer {
 public:
  explicit instanceServer(SingleInstance& owner) : owner_(&owner) {}
  ~instanceServer() { stop(); }

  tess::Status start() {
    if (ownUser().empty()) return tess::fail("cannot read this user's identity");
    name_ = pipeName();
    // Only this user (and the system) may open the pipe at all.
    const std::wstring sddl = L"D:P(A;;GA;;;" + sidText(ownUser()) + L")(A;;GA;;;SY)";
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd,
                                                                nullptr)) {
      return tess::fail(lastError("instance pipe access list"));
    }
    security_.reset(sd);
    // The first instance of the name, or nothing: a pipe that someone made first is a
    // squatter's, since the lock says no instance of ours runs.
    tess::uniqueWinHandle pipe = makeInstance();
    if (!pipe) {
      return tess::fail(::GetLastError() == ERROR_ACCESS_DENIED
                            ? tess::errorf("the instance pipe is taken by another program")
                            : lastError("cannot make the instance pipe"));
    }
    QPointer<SingleInstance> owner(owner_);
    thread_ = std::jthread(
        [this, owner, first = std::move(pipe)]() mutable { serve(std::move(first), owner); });
    return {};
  }

  void stop() {
    if (!thread_.joinable()) return;
    stopping_ = true;
    // Wakes the thread waiting for a client by being one; while it serves another, the
    // pipe is busy until it waits again.
    for (int i = 0; i < 50 && !done_; ++i) {
      tess::uniqueWinHandle wake(::CreateFileW(name_.c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                               nullptr, OPEN_EXISTING, 0, nullptr));
      if (wake) break;
      ::WaitNamedPipeW(name_.c_str(), 100);
    }
    thread_.join();
  }

 private:
  struct localFreeDeleter {
    void operator()(void* p) const { ::LocalFree(p); }
  };

  // The one instance of the pipe: it serves one client after another.
  tess::uniqueWinHandle makeInstance() {
    SECURITY_ATTRIBUTES sa{sizeof(SECURITY_ATTRIBUTES), security_.get(), FALSE};
    const DWORD open = PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE;
    return tess::uniqueWinHandle(::CreateNamedPipeW(
        name_.c_str(), open,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
        PIPE_UNLIMITED_INSTANCES, kPipeBuffer, kPipeBuffer, 0, &sa));
  }

  void serve(tess::uniqueWinHandle pipe, QPointer<SingleInstance> owner) {
    struct markDone {
      std::atomic<bool>& done;
      ~markDone() { done = true; }
    } mark{done_};
    while (pipe && !stopping_) {
      const bool connected =
          ::ConnectNamedPipe(pipe.get(), nullptr) || ::GetLastError() == ERROR_PIPE_CONNECTED;
      if (stopping_) break;
      ULONG pid = 0;
      if (connected && ::GetNamedPipeClientProcessId(pipe.get(), &pid) && sameUser(pid)) {
        QByteArray line = readLine(pipe.get());
        if (!line.isEmpty()) {
          DWORD wrote = 0;
          ::WriteFile(pipe.get(), "ok\n", 3, &wrote, nullptr);
          ::FlushFileBuffers(pipe.get());
          QMetaObject::invokeMethod(
              owner_,
              [owner, line] {
                if (owner) owner->deliver(line);
              },
              Qt::QueuedConnection);
        }
      }
      ::DisconnectNamedPipe(pipe.get());
    }
  }

  // One line of at most kMaxInstanceMessage bytes; empty when it is longer or the
  // client went away first.
  static QByteArray readLine(HANDLE pipe) {
    QByteArray line;
    char buf[1024];
    while (line.size() < kMaxInstanceMessage) {
      DWORD got = 0;
      if (!::ReadFile(pipe, buf, sizeof buf, &got, nullptr) || got == 0) return {};
      line.append(buf, static_cast<qsizetype>(got));
      if (line.contains('\n')) return line.left(line.indexOf('\n') + 1);
    }
    return {};
  }

  SingleInstance* owner_;
  std::wstring name_;
  std::unique_ptr<void, localFreeDeleter> security_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> done_{false};
  std::jthread thread_;
};

// The lock lives in the user's local application data.
tess::Result<QString> defaultInstanceDir() {
  const QString dir = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  QDir().mkpath(dir);
  return dir;
}

SingleInstance::SingleInstance(SingleInstanceOptions opts, QObject* parent)
    : QObject(parent), m_opts(std::move(opts)), m_server(std::make_unique<instanceServer>(*this)) {}

SingleInstance::~SingleInstance() { m_server->stop(); }

tess::Status SingleInstance::listen(const QString&) { return m_server->start(); }

tess::Status SingleInstance::handOver(const QString&, const QByteArray& msg) {
  const std::wstring name = pipeName();
  QDeadlineTimer deadline(m_opts.handOverTimeout);
  std::string lastProblem = "no answer";
  while (!deadline.hasExpired()) {
    // Identification only: the other end may learn who we are, never act as us.
    tess::uniqueWinHandle pipe(
        ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                      SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
    if (!pipe) {
      const DWORD err = ::GetLastError();
      lastProblem = systemText(err);
      if (err == ERROR_PIPE_BUSY) {
        ::WaitNamedPipeW(name.c_str(),
                         static_cast<DWORD>(std::max<qint64>(1, deadline.remainingTime())));
      } else {
        QThread::msleep(50);  // the running instance may not listen yet
      }
      continue;
    }
    ULONG pid = 0;
    if (!::GetNamedPipeServerProcessId(pipe.get(), &pid) || !sameUser(pid)) {
      return tess::fail("the instance pipe belongs to another user");
    }
    DWORD wrote = 0;
    if (!::WriteFile(pipe.get(), msg.constData(), static_cast<DWORD>(msg.size()), &wrote,
                     nullptr)) {
      lastProblem = systemText(::GetLastError());
      continue;
    }
    char reply[8] = {};
    DWORD got = 0;
    if (::ReadFile(pipe.get(), reply, sizeof reply - 1, &got, nullptr) &&
        QByteArray(reply, static_cast<qsizetype>(got)).trimmed() == "ok") {
      return {};
    }
    lastProblem = systemText(::GetLastError());
    QThread::msleep(50);
  }
  return tess::fail(tess::errorf("the running instance did not answer: %s", lastProblem));
}

}  // namespace tessivo::desktop
