#include "platform/fake.hpp"

#include <algorithm>
#include <thread>

namespace tessivo::platform {

using namespace std::chrono_literals;

// Far from the clock's zero, so that "zero time" never reads as a recent moment.
FakeLoop::FakeLoop()
    : now_(SteadyTime{} + 1000h),
      wall_(std::chrono::sys_days{std::chrono::year{2024} / 5 / 6} + 9h + 8min + 7s) {}

SteadyTime FakeLoop::now() const {
  std::lock_guard l(mu_);
  return now_;
}

WallTime FakeLoop::wallNow() const {
  std::lock_guard l(mu_);
  return wall_;
}

void FakeLoop::post(std::function<void()> fn) {
  {
    std::lock_guard l(mu_);
    queue_.push_back(std::move(fn));
  }
  posted_.notify_all();
}

TimerId FakeLoop::startTimer(std::chrono::nanoseconds delay, std::function<void()> fn) {
  std::lock_guard l(mu_);
  TimerId id = nextId_++;
  timers_.push_back({now_ + std::max(delay, std::chrono::nanoseconds(0)), id, std::move(fn)});
  return id;
}

void FakeLoop::cancelTimer(TimerId id) {
  std::lock_guard l(mu_);
  std::erase_if(timers_, [&](const timer& t) { return t.id == id; });
}

std::size_t FakeLoop::drain() {
  std::size_t ran = 0;
  for (;;) {
    std::function<void()> fn;
    {
      std::lock_guard l(mu_);
      if (queue_.empty()) return ran;
      fn = std::move(queue_.front());
      queue_.pop_front();
    }
    fn();
    ++ran;
  }
}

void FakeLoop::advance(std::chrono::nanoseconds d) {
  drain();
  SteadyTime target;
  {
    std::lock_guard l(mu_);
    target = now_ + d;
  }
  for (;;) {
    std::function<void()> fn;
    {
      std::lock_guard l(mu_);
      // The earliest due timer, the first started among equals.
      auto it =
          std::min_element(timers_.begin(), timers_.end(), [](const timer& a, const timer& b) {
            return a.due != b.due ? a.due < b.due : a.id < b.id;
          });
      if (it == timers_.end() || it->due > target) {
        wall_ += target - now_;
        now_ = target;
        break;
      }
      wall_ += it->due - now_;
      now_ = it->due;
      fn = std::move(it->fn);
      timers_.erase(it);
    }
    fn();
    drain();
  }
  drain();
}

bool FakeLoop::runUntil(const std::function<bool()>& done, std::chrono::milliseconds realLimit) {
  auto deadline = std::chrono::steady_clock::now() + realLimit;
  for (;;) {
    drain();
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return done();
    // Short slices: what done() waits for may happen on a thread that posts nothing.
    std::unique_lock l(mu_);
    posted_.wait_for(l, std::chrono::milliseconds(2), [&] { return !queue_.empty(); });
  }
}

void FakeLoop::setWall(WallTime t) {
  std::lock_guard l(mu_);
  wall_ = t;
}

std::size_t FakeLoop::pendingTimers() const {
  std::lock_guard l(mu_);
  return timers_.size();
}

// Clipboard ------------------------------------------------------------------------

void FakeClipboard::changeCount(std::function<void(std::int64_t)> done) {
  std::int64_t c = countAvailable ? count : -1;
  loop_.post([done = std::move(done), c] { done(c); });
}

void FakeClipboard::readFiles(std::function<void(std::vector<std::string>)> done) {
  ++contentReads;
  loop_.post([done = std::move(done), v = fileURIs] { done(v); });
}

void FakeClipboard::readImage(std::function<void(tess::Result<ClipImage>)> done) {
  ++contentReads;
  ClipImage img;
  if (image) img = {*image, true};
  loop_.post([done = std::move(done), img] { done(img); });
}

void FakeClipboard::readText(std::function<void(std::string)> done) {
  ++contentReads;
  loop_.post([done = std::move(done), t = text] { done(t); });
}

void FakeClipboard::readItems(std::function<void(tess::Result<std::vector<ClipItem>>)> done) {
  ++contentReads;
  loop_.post([done = std::move(done), v = items] { done(v); });
}

void FakeClipboard::isSensitive(std::function<void(bool)> done) {
  loop_.post([done = std::move(done), s = sensitive] { done(s); });
}

void FakeClipboard::replace() {
  text.clear();
  image.reset();
  fileURIs.clear();
  items.clear();
  sensitive = false;
  ++count;
}

void FakeClipboard::setText(const std::string& t) {
  ++writes;
  replace();
  text = t;
}

void FakeClipboard::setImage(const std::vector<std::uint8_t>& bytes,
                             std::function<void(tess::Status)> done) {
  ++writes;
  tess::Status st;
  if (decodes && !decodes(bytes)) {
    st = std::unexpected(tess::Error("cannot decode the image"));
  } else {
    replace();
    image = bytes;
  }
  if (done) loop_.post([done = std::move(done), st] { done(st); });
}

void FakeClipboard::writeFiles(const std::vector<std::string>& paths,
                               std::function<void(tess::Status)> done) {
  ++writes;
  if (writeError) {
    if (done) loop_.post([done = std::move(done), e = *writeError] { done(std::unexpected(e)); });
    return;
  }
  replace();
  for (const auto& p : paths) fileURIs.push_back("file://" + p);
  if (holdFileWrites || !done) return;
  loop_.post([done = std::move(done)] { done({}); });
}

void FakeClipboard::copyText(const std::string& t, bool isSecret) {
  replace();
  text = t;
  sensitive = isSecret;
}

void FakeClipboard::copyImage(std::vector<std::uint8_t> png, const std::string& alsoText) {
  replace();
  image = std::move(png);
  text = alsoText;
}

void FakeClipboard::copyFiles(std::vector<std::string> uris) {
  replace();
  fileURIs = std::move(uris);
}

void FakeClipboard::copyItems(std::vector<ClipItem> v) {
  replace();
  items = std::move(v);
}

// System and events --------------------------------------------------------------------

std::optional<std::string> FakeSystem::env(std::string_view name) const {
  auto it = vars.find(name);
  if (it == vars.end()) return std::nullopt;
  return it->second;
}

void FakeEvents::networkChanged() {
  for (auto& fn : network_) fn();
}

void FakeEvents::shareItems(const std::vector<SharedItem>& items) {
  for (auto& fn : share_) fn(items);
}

bool FakeEvents::exitApp(std::chrono::milliseconds limit) {
  struct waiter {
    std::mutex mu;
    std::condition_variable cv;
    std::size_t done = 0;
  };
  auto w = std::make_shared<waiter>();
  for (auto& fn : exit_) {
    fn([w] {
      std::lock_guard l(w->mu);
      ++w->done;
      w->cv.notify_all();
    });
  }
  std::unique_lock l(w->mu);
  return w->cv.wait_for(l, limit, [&] { return w->done >= exit_.size(); });
}

// Feedback ---------------------------------------------------------------------------

void FakeFeedback::toast(ToastTone tone, const std::string& title, const std::string& description) {
  toasts.push_back({tone, title, description});
}

void FakeFeedback::notify(const Notification& n, std::function<void(const std::string&)> onAction) {
  notifications.push_back({n, std::move(onAction)});
}

void FakeFeedback::requestPermission(std::string_view name,
                                     std::function<void(PermissionState)> done) {
  ++requests[std::string(name)];
  auto it = permissions.find(name);
  PermissionState s = it == permissions.end() ? PermissionState::unknown : it->second;
  loop_.post([done = std::move(done), s] { done(s); });
}

void FakeFeedback::permissionStatus(std::string_view name,
                                    std::function<void(PermissionState)> done) {
  ++queries[std::string(name)];
  auto it = permissions.find(name);
  PermissionState s = it == permissions.end() ? PermissionState::unknown : it->second;
  loop_.post([done = std::move(done), s] { done(s); });
}

// Files ------------------------------------------------------------------------------

void FakeFiles::pickImages(int max, std::function<void(std::vector<PickedImage>)> done) {
  pickerMax = max;
  loop_.post([done = std::move(done), v = images] { done(v); });
}

void FakeFiles::pickFiles(int max,
                          std::function<void(tess::Result<std::vector<PickedFile>>)> done) {
  pickerMax = max;
  loop_.post([done = std::move(done), v = files] { done(v); });
}

tess::Result<PickedFile> FakeFiles::fileFromURL(const std::string& uri) {
  auto it = urlFiles.find(uri);
  if (it == urlFiles.end()) return tess::fail("no file behind " + uri);
  return it->second;
}

void FakeFiles::saveToPhotos(const std::string&, const std::string&, const std::string& path,
                             std::function<void(tess::Result<bool>)> done) {
  photoSaves.push_back(path);
  loop_.post([done = std::move(done), r = photoSave] { done(r); });
}

// Background -------------------------------------------------------------------------

bool FakeDataSync::active() const {
  std::lock_guard l(mu_);
  return !stopped_;
}

void FakeDataSync::update(const ForegroundNote& note) {
  std::lock_guard l(mu_);
  notes_.push_back(note);
}

void FakeDataSync::stop() {
  std::lock_guard l(mu_);
  stopped_ = true;
}

std::vector<ForegroundNote> FakeDataSync::notes() const {
  std::lock_guard l(mu_);
  return notes_;
}

bool FakeDataSync::stopped() const {
  std::lock_guard l(mu_);
  return stopped_;
}

std::function<void()> FakeBackground::keepAwake(const std::string& reason, bool) {
  ++awakeHeld;
  ++awakeTaken;
  awakeReason = reason;
  return [this] { --awakeHeld; };
}

tess::Result<std::shared_ptr<DataSyncService>> FakeBackground::startDataSync(
    const ForegroundNote& note, bool, std::function<void()> onTimeout) {
  std::lock_guard l(mu_);
  if (attempts_++ < failStarts) return tess::fail("service did not start");
  auto s = std::make_shared<FakeDataSync>();
  s->update(note);
  s->onTimeout = std::move(onTimeout);
  services_.push_back(s);
  return std::shared_ptr<DataSyncService>(s);
}

std::vector<std::shared_ptr<FakeDataSync>> FakeBackground::services() const {
  std::lock_guard l(mu_);
  return services_;
}

int FakeBackground::startAttempts() const {
  std::lock_guard l(mu_);
  return attempts_;
}

// DNS-SD -----------------------------------------------------------------------------

tess::Status FakeServiceDiscovery::advertise(const std::string& instance, const std::string& type,
                                             int port) {
  adverts.push_back({instance, type, port});
  return {};
}

void FakeServiceDiscovery::browse(const std::string& type,
                                  std::function<void(const ServiceEvent&)> onEvent) {
  browsed.push_back(type);
  browsers_.push_back(std::move(onEvent));
}

void FakeServiceDiscovery::emit(const ServiceEvent& e) {
  for (auto& fn : browsers_) fn(e);
}

tess::Result<std::vector<std::string>> FakeServiceDiscovery::resolve(const std::string& host) {
  std::lock_guard l(mu_);
  resolved_.push_back(host);
  auto it = hosts.find(host);
  if (it == hosts.end()) return tess::fail("no such host");
  return it->second;
}

std::vector<std::string> FakeServiceDiscovery::resolved() const {
  std::lock_guard l(mu_);
  return resolved_;
}

FakePlatform::FakePlatform(KeyValueStorage& storage)
    : refs{loop, system, storage, clipboard, events, feedback, files, background, dnssd} {}

}  // namespace tessivo::platform
