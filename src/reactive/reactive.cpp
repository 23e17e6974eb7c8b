#include <algorithm>
#include <atomic>
#include <cassert>
#include <deque>
#include <thread>

#include "reactive/effect.hpp"
#include "reactive/signal.hpp"

namespace reactive {

namespace {

std::atomic<std::thread::id> uiThread{};

// More effect runs than this in one flush means effects that keep triggering each
// other; the flush stops instead of spinning for ever.
constexpr int kMaxRunsPerFlush = 100000;

}  // namespace

void bindUiThread() { uiThread.store(std::this_thread::get_id()); }

bool onUiThread() {
  auto id = uiThread.load();
  return id == std::thread::id{} || id == std::this_thread::get_id();
}

namespace detail {

void checkThread() {
  auto id = uiThread.load();
  if (id == std::thread::id{}) {
    uiThread.compare_exchange_strong(id, std::this_thread::get_id());
    id = uiThread.load();
  }
  assert(id == std::this_thread::get_id() && "reactive values belong to the UI thread");
  (void)id;
}

class effectNode final : public observer, public std::enable_shared_from_this<effectNode> {
 public:
  explicit effectNode(std::function<void()> fn) : fn_(std::move(fn)) {}
  ~effectNode() override { dropSources(); }

  void schedule() override;
  void run();
  void dispose();
  void addCleanup(std::function<void()> fn) { cleanups_.push_back(std::move(fn)); }
  bool disposed() const { return disposed_; }

 private:
  void runCleanups() {
    auto list = std::move(cleanups_);
    cleanups_.clear();
    for (auto it = list.rbegin(); it != list.rend(); ++it) (*it)();
  }

  std::function<void()> fn_;
  std::vector<std::function<void()>> cleanups_;
  bool queued_ = false;
  bool running_ = false;
  bool disposed_ = false;
};

namespace {

struct scheduler {
  observer* current = nullptr;
  effectNode* currentEffect = nullptr;
  std::deque<std::shared_ptr<effectNode>> queue;
  int batchDepth = 0;
  bool flushing = false;
};

scheduler& sched() {
  static scheduler s;
  return s;
}

void flush() {
  auto& s = sched();
  if (s.flushing || s.batchDepth > 0) return;
  s.flushing = true;
  int runs = 0;
  while (!s.queue.empty()) {
    auto node = std::move(s.queue.front());
    s.queue.pop_front();
    if (node->disposed()) continue;
    if (++runs > kMaxRunsPerFlush) {
      assert(false && "effects keep triggering each other");
      s.queue.clear();
      break;
    }
    node->run();
  }
  s.flushing = false;
}

}  // namespace

observer* swapCurrent(observer* o) {
  auto& s = sched();
  observer* prev = s.current;
  s.current = o;
  return prev;
}

void observer::dropSources() {
  for (source* s : sources_) std::erase(s->observers_, this);
  sources_.clear();
}

source::~source() {
  for (observer* o : observers_) std::erase(o->sources_, this);
}

void subscribe(const source& s, observer& o) {
  if (std::find(o.sources_.begin(), o.sources_.end(), &s) != o.sources_.end()) return;
  o.sources_.push_back(const_cast<source*>(&s));
  s.observers_.push_back(&o);
}

void source::track() const {
  if (observer* o = sched().current) subscribe(*this, *o);
}

void source::notify() {
  auto list = observers_;
  for (observer* o : list) o->schedule();
  flush();
}

void effectNode::schedule() {
  if (disposed_ || queued_) return;
  queued_ = true;
  sched().queue.push_back(shared_from_this());
}

void effectNode::run() {
  queued_ = false;
  if (disposed_) return;
  runCleanups();
  dropSources();
  auto keep = shared_from_this();  // a run may dispose its own owner
  auto& s = sched();
  observer* prev = swapCurrent(this);
  effectNode* prevEffect = s.currentEffect;
  s.currentEffect = this;
  running_ = true;
  fn_();
  running_ = false;
  s.currentEffect = prevEffect;
  swapCurrent(prev);
  if (disposed_) {
    dropSources();
    fn_ = nullptr;
  }
}

void effectNode::dispose() {
  if (disposed_) return;
  disposed_ = true;
  dropSources();
  runCleanups();
  if (!running_) fn_ = nullptr;  // a running function is released when its run ends
}

}  // namespace detail

Effect::Effect(std::function<void()> fn) {
  detail::checkThread();
  node_ = std::make_shared<detail::effectNode>(std::move(fn));
  auto& s = detail::sched();
  if (s.flushing || s.batchDepth > 0) {
    node_->run();
    return;
  }
  // The first run counts as a flush, so that what it sets runs after it, not inside it.
  s.flushing = true;
  node_->run();
  s.flushing = false;
  detail::flush();
}

Effect::Effect(Effect&&) noexcept = default;

Effect& Effect::operator=(Effect&& o) noexcept {
  if (this != &o) {
    dispose();
    node_ = std::move(o.node_);
  }
  return *this;
}

Effect::~Effect() { dispose(); }

void Effect::dispose() {
  if (!node_) return;
  detail::checkThread();
  node_->dispose();
  node_.reset();
}

bool Effect::active() const { return node_ && !node_->disposed(); }

Scope::~Scope() { dispose(); }

void Scope::effect(std::function<void()> fn) { effects_.emplace_back(std::move(fn)); }

void Scope::onDispose(std::function<void()> fn) { cleanups_.push_back(std::move(fn)); }

void Scope::dispose() {
  auto effects = std::move(effects_);
  effects_.clear();
  for (auto it = effects.rbegin(); it != effects.rend(); ++it) it->dispose();
  auto cleanups = std::move(cleanups_);
  cleanups_.clear();
  for (auto it = cleanups.rbegin(); it != cleanups.rend(); ++it) (*it)();
}

void onCleanup(std::function<void()> fn) {
  detail::checkThread();
  if (auto* e = detail::sched().currentEffect) e->addCleanup(std::move(fn));
}

void batch(const std::function<void()>& fn) {
  detail::checkThread();
  auto& s = detail::sched();
  ++s.batchDepth;
  fn();
  --s.batchDepth;
  detail::flush();
}

}  // namespace reactive
