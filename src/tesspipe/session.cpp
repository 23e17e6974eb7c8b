#include "detail/session.hpp"

#include <condition_variable>

#include "detail/commit_pool.hpp"
#include "detail/filestore_part.hpp"
#include "detail/send_queues.hpp"
#include "detail/session_budget.hpp"
#include "detail/session_streams.hpp"
#include "tess/thread_start.hpp"

namespace tesspipe {

namespace detail {
// Counts the loops that still hold their session; it outlives the session.
struct loopTracker {
  std::mutex mu;
  std::condition_variable cv;
  int running = 0;
  bool started = false;
  std::thread::id ids[2];  // the loops' threads, for telling a callback from an owner
};
}  // namespace detail

namespace {

std::int64_t wallNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Chunks of received files waiting to be written: 1 MiB at most.
constexpr std::size_t kSinkChunks = 16;
// Chunk buffers kept for reuse: enough for a full data queue, the sink and the frames
// being read and written.
constexpr std::size_t kPoolChunks = DataQueueCapacity + kSinkChunks + 8;

// Frames with payloads up to this size are copied together into one write; larger ones
// are written from their own buffers.
constexpr std::size_t kStagedPayload = 16 << 10;
// What one batch of frames written together holds at most, so that the connection is
// flushed, and the control frames written meanwhile reported, at least this often.
constexpr std::size_t kBatchBytes = 256 << 10;

constexpr detail::streamLimits kSessionStreams{.streams = MaxInboundStreams,
                                               .fileStreams = MaxInboundStreams,
                                               .imageBytes = MaxInboundImageBytes};

}  // namespace

std::shared_ptr<PeerSession> newPeerSession(HelloPayload hello, std::string ip, sessionBase base) {
  return std::shared_ptr<PeerSession>(
      new PeerSession(std::move(hello), std::move(ip), std::move(base)));
}

PeerSession::PeerSession(HelloPayload h, std::string peerIP, sessionBase base)
    : id(base.id),
      hello(std::move(h)),
      ip(std::move(peerIP)),
      outbound(base.outbound),
      connected(std::chrono::system_clock::now()),
      clock_(base.clock ? std::move(base.clock) : detail::steadyClock()),
      conn_(std::move(base.conn)),
      cb_(std::move(base.cb)),
      timing_(base.timing),
      queues_(std::make_unique<detail::sendQueues>(CtrlQueueCapacity, DataQueueCapacity, *clock_)),
      lastRecvMono_(clock_->nanos()),
      lastOfferMono_(lastRecvMono_.load()),
      budget_(base.budget
                  ? std::move(base.budget)
                  : std::make_shared<detail::streamBudget>(kSessionStreams, kSessionStreams)),
      pool_(std::make_unique<detail::chunkPool>(kPoolChunks)),
      sink_(std::make_unique<detail::chunkSink>(kSinkChunks, *pool_)),
      commits_(base.commits ? std::move(base.commits) : std::make_shared<detail::commitPool>()),
      order_(std::make_unique<detail::commitOrder>()),
      folders_(std::make_unique<detail::folderCache>()),
      loops_(std::make_shared<detail::loopTracker>()) {}

PeerSession::~PeerSession() {
  // The loops hold the session alive, so they have ended (or are ending) by now. The last
  // reference may be dropped on one of them: that thread cannot join itself.
  for (auto* t : {&writer_, &reader_}) {
    if (t->joinable() && t->get_id() == std::this_thread::get_id()) t->detach();
  }
  if (!closing_.exchange(true)) {
    done_.request_stop();
    queues_->close();
    conn_->Close();
    closeStreams();
  }
}

bool PeerSession::start() {
  // Each loop keeps the session alive until it ends, then lets go and reports it.
  auto run = [tracker = loops_](std::shared_ptr<PeerSession> self, void (PeerSession::*loop)()) {
    ((*self).*loop)();
    self.reset();
    std::lock_guard lk(tracker->mu);
    if (--tracker->running == 0) tracker->cv.notify_all();
  };
  // Under the tracker's lock so that a concurrent CloseAndWait sees either no loops or
  // every loop that started; a session closed before it started never starts.
  std::lock_guard lk(loops_->mu);
  if (loops_->started) return !closing_.load() && loops_->running == 2;
  if (closing_.load()) return false;
  loops_->started = true;
  // The writer first: a reader without it could not answer a ping. Without a thread for
  // either, the one that runs ends at the caller's Close, which CloseAndWait waits for.
  auto w =
      tess::startThread("a session's write loop", run, shared_from_this(), &PeerSession::writeLoop);
  if (!w) return false;
  writer_ = std::move(*w);
  loops_->ids[0] = writer_.get_id();
  ++loops_->running;
  auto r =
      tess::startThread("a session's read loop", run, shared_from_this(), &PeerSession::readLoop);
  if (!r) return false;
  reader_ = std::move(*r);
  loops_->ids[1] = reader_.get_id();
  ++loops_->running;
  return true;
}

void PeerSession::CloseAndWait() {
  Close();
  auto me = std::this_thread::get_id();
  std::unique_lock lk(loops_->mu);
  for (auto id : loops_->ids)
    if (id == me) return;                     // a loop cannot wait for itself
  if (detail::committingFor == this) return;  // nor a commit of this session
  loops_->cv.wait(lk, [&] { return loops_->running == 0; });
  lk.unlock();
  // The commits under way hold the session too; once closed, those not begun end at once.
  order_->waitAll();
}

PeerInfo PeerSession::Info() const {
  return PeerInfo{
      .ID = id,
      .Alias = hello.Alias,
      .Model = hello.Model,
      .Platform = hello.Platform,
      .IP = ip,
      .ListenPort = hello.ListenPort,
      .RTT = std::chrono::microseconds(rttMicros_.load()),
      .Connected = connected,
  };
}

std::chrono::nanoseconds PeerSession::SinceLastRecv() const {
  return std::chrono::nanoseconds(clock_->nanos() - lastRecvMono_.load());
}

void PeerSession::noteOffer() { lastOfferMono_.store(clock_->nanos()); }

std::chrono::nanoseconds PeerSession::SinceLastOffer() const {
  return std::chrono::nanoseconds(clock_->nanos() - lastOfferMono_.load());
}

void PeerSession::Close() {
  if (closing_.exchange(true)) return;
  done_.request_stop();  // wakes stream senders
  queues_->close();
  conn_->Close();
  closeStreams();
  if (cb_.onClosed) cb_.onClosed(*this);
}

Status PeerSession::enqueueCtrl(std::stop_token ctx, Frame f) {
  auto queued = queues_->pushCtrl(std::move(ctx), std::move(f));
  if (!queued) return fail(queued.error());
  return {};
}

Status PeerSession::enqueueData(std::stop_token ctx, Frame f) {
  return queues_->pushData(std::move(ctx), std::move(f));
}

bool PeerSession::tryEnqueueCtrl(Frame f) { return queues_->tryPushCtrl(std::move(f)); }

void PeerSession::drainCtrl(Deadline until) { queues_->drainCtrl(until); }

void PeerSession::writeLoop() {
  // The write loop also keeps the pings going: it waits for a frame no longer than the
  // next tick, so an idle session needs no thread of its own for them.
  sendPing();
  auto nextPing = clock_->in(timing_.PingInterval);
  std::vector<std::uint8_t> staged;  // small frames written together
  for (;;) {
    auto it = queues_->pop(nextPing);
    if (queues_->closed()) break;
    if (const auto now = clock_->now(); now >= nextPing) {
      nextPing += timing_.PingInterval;
      // After a long blocked write the ticks missed meanwhile are not made up in a burst.
      if (nextPing <= now) nextPing = now + timing_.PingInterval;
      if (SinceLastRecv() > timing_.SilenceLimit) break;
      sendPing();
      dropIdleStreams();
      sink_->reap();
      folders_->sweep();
    }
    if (!it) continue;
    if (!writeBatch(std::move(*it), staged)) break;
  }
  Close();
}

// The frames queued together leave together: the first and those ready behind it (up to
// kBatchBytes), small ones copied into one buffer so that they share a TLS record, large
// payloads behind their header without a copy, and one flush for them all. A sender of
// many small files then costs a system call per batch rather than three per file.
bool PeerSession::writeBatch(detail::sendQueues::item first, std::vector<std::uint8_t>& staged) {
  std::vector<detail::sendQueues::item> done;
  std::size_t bytes = 0;
  bool stagedData = false, anyData = false;
  auto setDeadline = [&](bool data) {
    conn_->SetWriteDeadline(clock_->in(data ? timing_.DataWriteTimeout : timing_.CtrlWriteTimeout));
  };
  auto writeStaged = [&] {
    if (staged.empty()) return true;
    setDeadline(stagedData);
    const bool ok = bool(conn_->WriteHeld(staged, {}));
    staged.clear();
    stagedData = false;
    return ok;
  };
  std::optional<detail::sendQueues::item> next = std::move(first);
  while (next) {
    const Frame& f = next->frame;
    const bool data = !next->control;
    if (f.Payload.size() <= kStagedPayload) {
      if (!appendFrame(staged, f)) return false;
      stagedData = stagedData || data;
    } else {
      if (f.Payload.size() > MaxFramePayload || !writeStaged()) return false;
      setDeadline(data);
      const auto h =
          frameHeader(f.Type, f.Flags, f.StreamID, static_cast<std::uint32_t>(f.Payload.size()));
      if (!conn_->WriteHeld(h, f.Payload)) return false;
    }
    anyData = anyData || data;
    bytes += FrameHeaderSize + f.Payload.size();
    done.push_back(std::move(*next));
    next.reset();
    if (bytes < kBatchBytes) next = queues_->pop(clock_->now());
  }
  if (!writeStaged()) return false;
  setDeadline(anyData);
  if (!conn_->Flush()) return false;
  for (auto& d : done) {
    if (d.control) queues_->written(d.seq);
    if (d.frame.Type == FrameStreamData) recycleChunk(std::move(d.frame.Payload));
  }
  return true;
}

void PeerSession::readLoop() {
  std::vector<std::uint8_t> spare;  // the buffer of the next large frame
  for (;;) {
    conn_->SetReadDeadline(clock_->in(timing_.ReadTimeout));
    if (spare.capacity() == 0) spare = pool_->take();
    auto f = readFrame(*conn_, spare);
    if (!f) break;
    lastRecvMono_.store(clock_->nanos());
    dispatch(std::move(*f));
  }
  Close();
}

void PeerSession::dispatch(Frame f) {
  switch (f.Type) {
    case FramePing:
      if (f.Payload.size() == 8) tryEnqueueCtrl(Frame{FramePong, 0, 0, std::move(f.Payload)});
      break;
    case FramePong:
      if (f.Payload.size() == 8) takeRTTSample(f.Payload);
      break;
    case FrameClipText:
      handleClipText(std::move(f.Payload));
      break;
    case FrameStreamOpen:
      handleStreamOpen(f.StreamID, std::move(f.Payload));
      break;
    case FrameStreamData:
      handleStreamData(f.StreamID, std::move(f.Payload));
      break;
    case FrameStreamClose:
      handleStreamClose(f.StreamID, std::move(f.Payload));
      break;
    case FrameStreamAck:
      handleStreamAck(f.StreamID, std::move(f.Payload));
      break;
    case FrameStreamAbort:
      handleStreamAbort(f.StreamID);
      break;
    default:
      break;  // hello and unknown types: read whole, counted as life, ignored
  }
}

void PeerSession::sendPing() {
  auto now = static_cast<std::uint64_t>(wallNanos());
  std::vector<std::uint8_t> p(8);
  for (int i = 0; i < 8; ++i)
    p[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(now >> (56 - 8 * i));
  tryEnqueueCtrl(Frame{FramePing, 0, 0, std::move(p)});
}

void PeerSession::takeRTTSample(std::span<const std::uint8_t> payload) {
  std::uint64_t sent = 0;
  for (auto b : payload) sent = (sent << 8) | b;
  std::int64_t sample = wallNanos() - static_cast<std::int64_t>(sent);
  if (sample < 1 || sample >= timing_.MaxRTTSample.count()) return;
  if (rttMicros_.exchange(sample / 1000) == 0 && cb_.onRTT) cb_.onRTT();
}

}  // namespace tesspipe
