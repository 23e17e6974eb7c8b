// Streams on a session: the sending side (SendStream, SendClipText) on the caller's
// thread, and the receiving side of clipboard text and streams on the read loop.
#include <openssl/crypto.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <limits>
#include <nlohmann/json.hpp>

#include "detail/commit_pool.hpp"
#include "detail/filestore_part.hpp"
#include "detail/send_queues.hpp"
#include "detail/session.hpp"
#include "detail/session_budget.hpp"
#include "detail/session_streams.hpp"

namespace tesspipe {

namespace {

using json = nlohmann::ordered_json;
using namespace std::chrono_literals;

constexpr auto kProgressInterval = 75ms;
// Files up to this size are hashed and written by the read loop as their chunks come:
// starting and joining the crew's two threads would cost more than the writes do.
constexpr std::int64_t kInlineFileBytes = 256 << 10;
// Files closed and not yet reported, per session: a peer that closes files faster than
// the disk flushes them waits at the next close (each holds an open file meanwhile).
constexpr std::size_t kCommitsInFlight = 32;

// The refusals a receiver answers every stream with while auto-receive is off, or while
// it does not trust the sender. A sender recognises them in any case and inside a longer
// text, as peers word them.
constexpr std::string_view kPausedRefusal = "auto-receive paused";
constexpr std::string_view kUntrustedRefusal = "device not trusted";
// A stream ended by the receiver to free what it held.
constexpr const char* kIdleRefusal = "stream idle for too long";
constexpr const char* kGaveWayRefusal = "stream gave way to a newer one";
// Why a file being received ended without a file, besides the refusals above.
constexpr const char* kSenderAborted = "the sender stopped sending";
constexpr const char* kSessionEnded = "the connection ended";
constexpr const char* kReplaced = "a new stream took its number";

// Clipboard text has no acknowledgement, and a receiver drops it without a word while
// it does not trust the sender or has paused. Its streams it refuses out loud, and it
// judges trust and pause before it reads the metadata: an open frame whose metadata no
// receiver accepts, sent right behind the text, is answered at once with the refusal
// that also dropped the text, or with "invalid stream metadata" when the text was taken.
// Nothing is stored or held for it on either side.
constexpr std::string_view kTakenProbe = R"({"kind":"taken?"})";

bool refusalSays(std::string_view text, std::string_view refusal) {
  std::string lower(text);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower.find(refusal) != std::string::npos;
}

std::string dumpJSON(const json& j) {
  // Names come from file systems and peers: replace invalid UTF-8 rather than fail.
  return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

json parseObject(std::span<const std::uint8_t> payload) {
  auto j = json::parse(payload.begin(), payload.end(), nullptr, false);
  if (j.is_discarded() || !j.is_object()) return json();
  return j;
}

// A key that is absent or null keeps the zero value; false for a value of another type.
bool getString(const json& j, const char* key, std::string& out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

bool getInt64(const json& j, const char* key, std::int64_t& out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return true;
  if (it->is_number_unsigned()) {
    auto v = it->get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return false;
    out = static_cast<std::int64_t>(v);
    return true;
  }
  if (!it->is_number_integer()) return false;
  out = it->get<std::int64_t>();
  return true;
}

bool getBool(const json& j, const char* key, bool& out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return true;
  if (!it->is_boolean()) return false;
  out = it->get<bool>();
  return true;
}

std::vector<std::uint8_t> bytesOf(std::string_view s) { return {s.begin(), s.end()}; }

bool sameDigest(const detail::sha256::Digest& sum, std::span<const std::uint8_t> digest) {
  return CRYPTO_memcmp(sum.data(), digest.data(), sum.size()) == 0;
}

// Appends a chunk to an image buffer that grows with what arrives: doubling, but never
// past the declared size while the content fits in it, so an honest image is held in
// exactly its own size and a lying one costs at most twice what it delivered.
void appendImage(std::vector<std::uint8_t>& buf, std::span<const std::uint8_t> chunk,
                 std::int64_t declared) {
  const std::size_t need = buf.size() + chunk.size();
  if (need > buf.capacity()) {
    std::size_t cap = std::max(need, std::max<std::size_t>(buf.capacity() * 2, StreamChunkSize));
    if (declared > 0 && need <= static_cast<std::size_t>(declared))
      cap = std::min(cap, static_cast<std::size_t>(declared));
    cap = std::min(cap, std::max(need, static_cast<std::size_t>(MaxClipImageBytes)));
    buf.reserve(cap);
  }
  buf.insert(buf.end(), chunk.begin(), chunk.end());
}

// Reads a source ahead of its sender, on a thread of its own and into pool chunks, so
// that reading the next chunks overlaps hashing and queueing this one: the file's reads
// and its digest then no longer add up on one thread. At most `depth` chunks wait; it
// stops before its next read once the sender gives up or its token is triggered.
class readAhead {
 public:
  readAhead(ByteSource& src, detail::chunkPool& pool, std::size_t depth, std::stop_token ctx)
      : src_(src), pool_(pool), depth_(depth), ctx_(std::move(ctx)) {}
  ~readAhead() {
    {
      std::lock_guard lk(mu_);
      stop_ = true;
      room_.notify_all();
    }
    if (thread_.joinable()) thread_.join();
    for (auto& c : ready_) pool_.give(std::move(c));
  }
  readAhead(const readAhead&) = delete;
  readAhead& operator=(const readAhead&) = delete;

  // False when the system gives no thread: the sender then reads itself.
  bool start() {
    auto t = tess::startThread("a stream's read-ahead", [this] { run(); });
    if (!t) return false;
    thread_ = std::move(*t);
    return true;
  }

  // The next chunk, empty at the end of the content; the source's error, or ErrCanceled
  // when ctx is triggered first.
  Result<std::vector<std::uint8_t>> next(std::stop_token ctx) {
    std::unique_lock lk(mu_);
    if (!ready_cv_.wait(lk, ctx, [&] { return !ready_.empty() || ended_; }))
      return fail(ErrCanceled());
    if (ready_.empty()) {
      if (failed_) return fail(*failed_);
      return std::vector<std::uint8_t>();
    }
    auto c = std::move(ready_.front());
    ready_.pop_front();
    room_.notify_one();
    return c;
  }

 private:
  void run() {
    for (;;) {
      {
        std::unique_lock lk(mu_);
        room_.wait(lk, ctx_, [&] { return stop_ || ready_.size() < depth_; });
        // A cancelled send reads nothing more, even before its sender notices.
        if (stop_ || ctx_.stop_requested()) return;
      }
      std::vector<std::uint8_t> chunk = pool_.take();
      chunk.resize(StreamChunkSize);
      auto n = src_.Read(chunk);
      std::lock_guard lk(mu_);
      if (!n || *n == 0) {
        if (!n) failed_ = n.error();
        ended_ = true;
        ready_cv_.notify_all();
        return;
      }
      chunk.resize(std::min(*n, chunk.size()));
      ready_.push_back(std::move(chunk));
      ready_cv_.notify_all();
    }
  }

  ByteSource& src_;
  detail::chunkPool& pool_;
  std::size_t depth_;
  std::mutex mu_;
  std::stop_token ctx_;
  std::condition_variable_any ready_cv_, room_;
  std::deque<std::vector<std::uint8_t>> ready_;
  std::optional<Error> failed_;
  bool ended_ = false, stop_ = false;
  std::jthread thread_;
};

// Streams of at least this size are read ahead; for smaller ones a thread costs more than
// the overlap saves.
constexpr std::int64_t kSendAheadFrom = 4 << 20;
constexpr std::size_t kSendAheadChunks = 8;

}  // namespace

std::string EncodeStreamMeta(const StreamMeta& m) {
  json j;
  j["kind"] = static_cast<unsigned>(m.Kind);
  j["name"] = m.Name;
  j["size"] = m.Size;
  if (m.ModUnix != 0) j["modUnix"] = m.ModUnix;
  if (!m.MIME.empty()) j["mime"] = m.MIME;
  return dumpJSON(j);
}

Result<StreamMeta> DecodeStreamMeta(std::span<const std::uint8_t> payload) {
  const json j = parseObject(payload);
  StreamMeta m;
  std::int64_t kind = 0;
  if (!j.is_object() || !getInt64(j, "kind", kind) || kind < 0 || kind > 255 ||
      !getString(j, "name", m.Name) || !getInt64(j, "size", m.Size) ||
      !getInt64(j, "modUnix", m.ModUnix) || !getString(j, "mime", m.MIME)) {
    return fail("invalid stream metadata");
  }
  m.Kind = static_cast<StreamKind>(kind);
  return m;
}

std::string EncodeStreamAck(const StreamAck& a) {
  json j;
  j["ok"] = a.OK;
  if (!a.SavedName.empty()) j["savedName"] = a.SavedName;
  if (!a.Error.empty()) j["error"] = a.Error;
  return dumpJSON(j);
}

Result<StreamAck> DecodeStreamAck(std::span<const std::uint8_t> payload) {
  const json j = parseObject(payload);
  StreamAck a;
  if (!j.is_object() || !getBool(j, "ok", a.OK) || !getString(j, "savedName", a.SavedName) ||
      !getString(j, "error", a.Error)) {
    return fail("tesspipe: invalid stream acknowledgement");
  }
  return a;
}

// ---- sending ----

Status PeerSession::SendClipText(std::stop_token ctx, const std::string& text) {
  if (text.empty()) return {};
  // A frame cannot carry more, and a receiver would drop it: say so instead of
  // reporting a send that never arrives.
  if (text.size() > MaxClipTextBytes)
    return fail(errorf("tesspipe: clipboard text too long (%d bytes, at most %d)", text.size(),
                       MaxClipTextBytes)
                    .WithCause(ErrTextTooLong()));
  auto seq = queues_->pushCtrl(ctx, Frame{FrameClipText, 0, 0, bytesOf(text)});
  if (!seq) return fail(seq.error());
  if (auto st = queues_->awaitWritten(ctx, *seq); !st) return st;
  return askTaken(ctx);
}

Status PeerSession::askTaken(std::stop_token ctx) {
  std::uint32_t sid;
  do {
    sid = nextStreamID.fetch_add(1) + 1;
  } while (sid == 0);
  auto slot = std::make_shared<detail::ackSlot>();
  {
    std::lock_guard lk(mu_);
    if (streamsClosed_) return {};
    ackWait_[sid] = slot;
  }
  auto unregister = [&] {
    std::lock_guard lk(mu_);
    if (auto it = ackWait_.find(sid); it != ackWait_.end() && it->second == slot)
      ackWait_.erase(it);
  };
  // The text is out: whatever keeps the answer away (a full queue, the end of the
  // session, a peer that never answers, the caller giving up) leaves it a sent text.
  if (!queues_->pushCtrl(ctx, Frame{FrameStreamOpen, 0, sid, bytesOf(kTakenProbe)})) {
    unregister();
    return {};
  }
  std::optional<StreamAck> ack;
  {
    std::unique_lock lk(slot->mu);
    clock_->waitUntil(slot->cv, lk, ctx, clock_->in(timing_.TakenWait),
                      [&] { return slot->closed; });
    ack = slot->ack;
  }
  unregister();
  if (!ack || ack->OK) return {};
  Error dropped = errorf("tesspipe: peer dropped clipboard text: %s", ack->Error);
  if (refusalSays(ack->Error, kUntrustedRefusal))
    return fail(std::move(dropped).WithCause(ErrPeerNotTrusted()));
  if (refusalSays(ack->Error, kPausedRefusal))
    return fail(std::move(dropped).WithCause(ErrPeerPaused()));
  return {};
}

Status PeerSession::SendStream(std::stop_token ctx, ByteSource& reader,
                               const std::function<void(std::int64_t)>& progress, StreamKind kind,
                               const std::string& name, std::int64_t size, std::int64_t modUnix,
                               const std::string& mime) {
  auto s = BeginStream(ctx, reader, progress, kind, name, size, modUnix, mime);
  if (!s) return fail(s.error());
  return AwaitStream(std::move(ctx), *s);
}

void PeerSession::unwaitStream(const OutStream& s) {
  std::lock_guard lk(mu_);
  if (auto it = ackWait_.find(s.id); it != ackWait_.end() && it->second == s.slot)
    ackWait_.erase(it);
}

// Once the open frame is written the peer holds state for the stream (a temporary file,
// a buffer, one of its stream places); giving up must tell it, or that state would stay
// until the session ends. The stream's frames still waiting are taken back first: they
// would only cost the link, and if the open frame is among them the peer never hears of
// the stream. The abort follows the stream's own frames on the data queue: on the
// control queue it could overtake the open frame, which would then open a stream that
// nothing ever ends. A full queue holds the sender back only briefly.
void PeerSession::AbandonStream(OutStream& s) {
  bool opened = true;
  for (auto& f : queues_->withdrawStream(s.id)) {
    if (f.Type == FrameStreamOpen) opened = false;
    if (f.Type == FrameStreamData) recycleChunk(std::move(f.Payload));
  }
  if (opened)
    (void)queues_->pushDataBy(clock_->in(timing_.AbortRoomWait),
                              Frame{FrameStreamAbort, 0, s.id, {}});
  unwaitStream(s);
}

Result<PeerSession::OutStream> PeerSession::BeginStream(
    std::stop_token ctx, ByteSource& reader, const std::function<void(std::int64_t)>& progress,
    StreamKind kind, const std::string& name, std::int64_t size, std::int64_t modUnix,
    const std::string& mime) {
  OutStream out;
  do {
    out.id = nextStreamID.fetch_add(1) + 1;
  } while (out.id == 0);
  out.slot = std::make_shared<detail::ackSlot>();
  {
    std::lock_guard lk(mu_);
    if (streamsClosed_) return fail(ErrClosed());
    ackWait_[out.id] = out.slot;
  }
  auto giveUp = [&](Error e) -> Result<OutStream> {
    AbandonStream(out);
    return fail(std::move(e));
  };
  auto closed = [&](Error e) -> Result<OutStream> {
    unwaitStream(out);
    return fail(std::move(e));
  };

  const StreamMeta meta{.Kind = kind, .Name = name, .Size = size, .ModUnix = modUnix, .MIME = mime};
  if (auto st =
          enqueueData(ctx, Frame{FrameStreamOpen, 0, out.id, bytesOf(EncodeStreamMeta(meta))});
      !st)
    return closed(st.error());

  detail::sha256 digest;
  std::int64_t sent = 0;
  auto lastProgress = Deadline{};
  std::optional<readAhead> ahead;
  if (size >= kSendAheadFrom) {
    ahead.emplace(reader, *pool_, kSendAheadChunks, ctx);
    if (!ahead->start()) ahead.reset();
  }
  for (;;) {
    // A source slower than the link never fills the queue, so the queue's wait alone
    // would not notice a cancellation: look before every read.
    if (ctx.stop_requested()) return giveUp(ErrCanceled());
    // The one copy of the content: read straight into the buffer the queued frame owns.
    std::vector<std::uint8_t> chunk;
    if (ahead) {
      auto c = ahead->next(ctx);
      if (!c) return giveUp(c.error());
      if (c->empty()) break;
      chunk = std::move(*c);
    } else {
      chunk = pool_->take();
      chunk.resize(StreamChunkSize);  // a recycled full chunk needs no fill
      auto n = reader.Read(chunk);
      if (!n) return giveUp(n.error());
      if (*n == 0) break;
      chunk.resize(std::min(*n, chunk.size()));
    }
    digest.update(chunk);
    const auto len = static_cast<std::int64_t>(chunk.size());
    if (auto st = enqueueData(ctx, Frame{FrameStreamData, 0, out.id, std::move(chunk)}); !st) {
      if (st.error().is(ErrClosed())) return closed(st.error());
      return giveUp(st.error());
    }
    sent += len;
    if (progress) {
      auto now = clock_->now();
      if (sent == size || now - lastProgress >= kProgressInterval) {
        lastProgress = now;
        progress(sent);
      }
    }
  }

  const auto sum = digest.finish();
  if (auto st = enqueueData(ctx, Frame{FrameStreamClose, 0, out.id, {sum.begin(), sum.end()}});
      !st) {
    if (st.error().is(ErrClosed())) return closed(st.error());
    return giveUp(st.error());
  }
  return out;
}

Status PeerSession::AwaitStream(std::stop_token ctx, OutStream& s) {
  std::optional<StreamAck> ack;
  {
    std::unique_lock lk(s.slot->mu);
    if (!s.slot->cv.wait(lk, ctx, [&] { return s.slot->closed; })) {
      lk.unlock();
      AbandonStream(s);
      return fail(ErrCanceled());
    }
    ack = std::move(s.slot->ack);
  }
  unwaitStream(s);
  if (!ack) return fail(ErrClosed());
  if (ack->OK) return {};
  Error refused = errorf("tesspipe: peer rejected stream: %s", ack->Error);
  if (refusalSays(ack->Error, kUntrustedRefusal))
    return fail(std::move(refused).WithCause(ErrPeerNotTrusted()));
  if (refusalSays(ack->Error, kPausedRefusal))
    return fail(std::move(refused).WithCause(ErrPeerPaused()));
  return fail(std::move(refused));
}

void PeerSession::recycleChunk(std::vector<std::uint8_t> payload) {
  pool_->give(std::move(payload));
}

void PeerSession::replyAck(std::uint32_t streamID, bool ok, std::string savedName,
                           std::string error) {
  const StreamAck a{.OK = ok, .SavedName = std::move(savedName), .Error = std::move(error)};
  tryEnqueueCtrl(Frame{FrameStreamAck, 0, streamID, bytesOf(EncodeStreamAck(a))});
}

void PeerSession::handleStreamAck(std::uint32_t streamID, std::vector<std::uint8_t> payload) {
  auto ack = DecodeStreamAck(payload);
  if (!ack) return;
  std::shared_ptr<detail::ackSlot> slot;
  {
    std::lock_guard lk(mu_);
    auto it = ackWait_.find(streamID);
    if (it == ackWait_.end()) return;
    slot = std::move(it->second);
    ackWait_.erase(it);
  }
  slot->deliver(std::move(*ack));
}

// ---- receiving ----

void PeerSession::handleClipText(std::vector<std::uint8_t> payload) {
  noteOffer();
  if (cb_.trusted && !cb_.trusted()) return;
  if (cb_.autoAccept && !cb_.autoAccept()) return;
  if (payload.empty()) return;
  if (cb_.onClipText) cb_.onClipText(Info(), std::string(payload.begin(), payload.end()));
}

std::shared_ptr<detail::inboundStream> PeerSession::takeStream(std::uint32_t streamID) {
  std::shared_ptr<detail::inboundStream> s;
  {
    std::lock_guard lk(mu_);
    auto it = inStreams_.find(streamID);
    if (it == inStreams_.end()) return nullptr;
    s = std::move(it->second);
    inStreams_.erase(it);
  }
  budget_->release(s.get());
  return s;
}

bool PeerSession::dropStream(std::uint32_t streamID,
                             const std::shared_ptr<detail::inboundStream>& s, const char* why) {
  {
    std::lock_guard lk(mu_);
    auto it = inStreams_.find(streamID);
    if (it == inStreams_.end() || it->second != s) return false;  // ended meanwhile
    inStreams_.erase(it);
  }
  budget_->release(s.get());
  s->discard();
  replyAck(streamID, false, "", why);
  reportEnded(*s, why);
  return true;
}

void PeerSession::reportEnded(const detail::inboundStream& s, const std::string& why) {
  if (s.image || !cb_.onStreamEnded) return;  // images show no progress to end
  cb_.onStreamEnded(Info(), s.meta.Name, why);
}

void PeerSession::dropIdleStreams() {
  const std::int64_t now = clock_->nanos();
  std::vector<std::pair<std::uint32_t, std::shared_ptr<detail::inboundStream>>> idle;
  {
    std::lock_guard lk(mu_);
    for (const auto& [id, s] : inStreams_)
      if (now - s->lastRecv.load() >= timing_.StreamIdleLimit.count()) idle.emplace_back(id, s);
  }
  for (const auto& [id, s] : idle) dropStream(id, s, kIdleRefusal);
}

void PeerSession::reportIn(const StreamMeta& meta, std::int64_t bytes, std::int64_t total,
                           bool done) {
  if (!cb_.onProgress) return;
  cb_.onProgress(TransferProgress{.PeerAlias = hello.Alias,
                                  .FileName = meta.Name,
                                  .Direction = "in",
                                  .Bytes = bytes,
                                  .Total = total,
                                  .Done = done});
}

void PeerSession::handleStreamOpen(std::uint32_t streamID, std::vector<std::uint8_t> payload) {
  if (streamID == 0) return;
  // A new open frame for an ID ends whatever was received under it, refused or not, so
  // that no data frame of the new stream can land in the old one.
  if (auto old = takeStream(streamID)) {
    old->discard();
    reportEnded(*old, kReplaced);
  }

  noteOffer();
  if (cb_.trusted && !cb_.trusted())
    return replyAck(streamID, false, "", std::string(kUntrustedRefusal));
  if (cb_.autoAccept && !cb_.autoAccept())
    return replyAck(streamID, false, "", std::string(kPausedRefusal));
  auto meta = DecodeStreamMeta(payload);
  if (!meta) return replyAck(streamID, false, "", "invalid stream metadata");

  auto s = std::make_shared<detail::inboundStream>();
  s->meta = std::move(*meta);
  s->image = s->meta.Kind == KindClipImage;
  if (s->image && s->meta.Size > MaxClipImageBytes)
    return replyAck(streamID, false, "", "clipboard image too large");

  s->lastRecv = lastRecvMono_.load();

  // At a limit of this session or of the node, a stream that has waited long enough
  // (or one of a session holding far more) gives way; it is ended in its own session.
  const std::int64_t promised = s->image ? std::max<std::int64_t>(s->meta.Size, 0) : 0;
  auto a = budget_->admit(shared_from_this(), streamID, s, promised, timing_.StreamGiveWayIdle,
                          clock_->nanos());
  for (const auto& v : a.gaveWay) {
    if (auto owner = v.owner.lock()) owner->dropStream(v.id, v.s, kGaveWayRefusal);
  }
  if (!a.admitted) return replyAck(streamID, false, "", a.refusal);
  // Counted from here on: every way out releases the stream.
  auto refuse = [&](std::string why) {
    budget_->release(s.get());
    replyAck(streamID, false, "", std::move(why));
  };

  if (s->image) {
    s->memHash.emplace();
  } else {
    auto dest =
        PlanDestination(cb_.receiveDir ? cb_.receiveDir() : std::string(), s->meta.Name, *folders_);
    if (!dest) return refuse(dest.error().message());
    // The crew hashes the chunks beside the writes; the digest is checked here at close.
    auto part = openPartWriter(*dest, s->meta.Size, false, platformNameOps(), folders_.get());
    if (!part) return refuse(part.error().message());
    s->inlineWrite = s->meta.Size >= 0 && s->meta.Size <= kInlineFileBytes;
    if (!s->inlineWrite) {
      auto crew = sink_->crew();
      if (!crew) {
        part->Abort();  // gone before the sender hears of the refusal
        return refuse("no thread to store the file");
      }
      s->crew.store(std::move(crew));
      s->sink = sink_.get();
    }
    s->part.emplace(std::move(*part));
    s->fileHash.emplace();
  }

  bool added = false;
  {
    std::lock_guard lk(mu_);
    if (!streamsClosed_) {
      inStreams_[streamID] = s;
      added = true;
    }
  }
  if (added) {
    budget_->settle(s.get());
    return;
  }
  budget_->release(s.get());
  s->discard();  // the session closed meanwhile
  reportEnded(*s, kSessionEnded);
}

namespace detail {
streamWriteHooks& writeHooks() {
  static streamWriteHooks hooks;
  return hooks;
}
}  // namespace detail

void PeerSession::handleStreamData(std::uint32_t streamID, std::vector<std::uint8_t> payload) {
  std::shared_ptr<detail::inboundStream> s;
  const char* refusal = nullptr;
  {
    std::lock_guard lk(mu_);
    auto it = inStreams_.find(streamID);
    if (it == inStreams_.end()) return;
    s = it->second;
  }
  s->lastRecv = lastRecvMono_.load();
  if (s->image) {
    const auto now = s->received + static_cast<std::int64_t>(payload.size());
    if (now > MaxClipImageBytes) {
      refusal = "clipboard image exceeded max size";
    } else if (!budget_->growImage(s.get(), now)) {
      refusal = "too much clipboard image data in flight";
    } else {
      s->received = now;
    }
  }
  if (refusal) {
    if (auto gone = takeStream(streamID)) gone->discard();
    return replyAck(streamID, false, "", refusal);
  }

  if (s->image) {
    s->memHash->update(payload);
    if (s->enter()) {
      appendImage(s->memBuf, payload, s->meta.Size);
      s->leave();
    }
    return;  // images report no progress
  }

  // The chunk is written by the sink; what can be judged here is judged here, so that a
  // refusal is answered at the chunk that caused it. No lock: the writer may be in the
  // middle of a slow write, and the read loop must not wait for it.
  if (s->dead()) return;
  std::optional<Error> failed;
  if (s->hasFailed.load(std::memory_order_acquire)) failed = s->failed;
  std::shared_ptr<detail::chunkCrew> crew;
  if (!s->inlineWrite) {
    crew = s->crew.load();
    if (!crew) return;  // discarded meanwhile
  }
  const auto size = static_cast<std::int64_t>(payload.size());
  if (!failed && s->meta.Size >= 0 && s->queued + size > s->meta.Size)
    failed = Error("tesspipe: stream exceeded declared size");
  if (failed) {
    if (auto gone = takeStream(streamID)) {
      gone->discard();
      reportEnded(*gone, failed->message());
    }
    return replyAck(streamID, false, "", failed->message());
  }
  s->queued += size;
  if (s->inlineWrite) {
    if (!s->enter()) return;  // ended meanwhile
    s->fileHash->update(payload);
    auto st = s->part ? s->part->WriteChunk(payload) : Status{};
    if (!st) {
      s->failed = st.error();
      s->hasFailed.store(true, std::memory_order_release);
    }
    s->leave();
    recycleChunk(std::move(payload));
    if (!st) {
      handleStreamAbort(streamID);
      return replyAck(streamID, false, "", st.error().message());
    }
  } else {
    crew->push(s, std::move(payload));
  }

  auto now = clock_->now();
  if (cb_.onProgress && now - s->lastTick >= kProgressInterval) {
    s->lastTick = now;
    reportIn(s->meta, s->queued, s->meta.Size, false);  // received and accepted so far
  }
}

void PeerSession::handleStreamClose(std::uint32_t streamID, std::vector<std::uint8_t> payload) {
  auto s = takeStream(streamID);
  if (!s) return;

  if (s->image) {
    if (payload.size() == 32 && !sameDigest(s->memHash->finish(), payload))
      return replyAck(streamID, false, "", "SHA-256 mismatch");
    if (!s->enter()) return;
    std::vector<std::uint8_t> png = std::move(s->memBuf);
    s->leave();
    replyAck(streamID, true, "", "");
    if (cb_.onClipImg) cb_.onClipImg(Info(), png);
    return;
  }

  // The flush and the final name take as long as the disk does: they run on the commit
  // pool, several files at once, and the outcomes are reported in closing order.
  const std::uint64_t ticket = order_->take(kCommitsInFlight);
  std::function<void()> job = [self = shared_from_this(), streamID, s = std::move(s),
                               digest = std::move(payload), ticket]() mutable {
    self->commitFile(streamID, std::move(s), std::move(digest), ticket);
  };
  if (!commits_->post(job)) job();  // no thread: the read loop commits it itself
}

void PeerSession::commitFile(std::uint32_t streamID, std::shared_ptr<detail::inboundStream> s,
                             std::vector<std::uint8_t> digest, std::uint64_t ticket) {
  const void* outer = std::exchange(detail::committingFor, this);
  struct restore {
    const void* was;
    ~restore() { detail::committingFor = was; }
  } restoreAfter{outer};

  std::optional<Result<Destination>> used;  // nothing: the stream was ended meanwhile
  std::int64_t written = 0;
  if (IsClosed()) {
    // Not begun before the session closed: nobody hears of it, so nothing is stored.
    s->discard();
    used = fail(Error(kSessionEnded));
  } else {
    std::shared_ptr<detail::chunkCrew> crew = s->crew.load();
    // However this ends, the stream lets go of the crew (declared after `crew`, so that a
    // crew ending here is joined after the stream is given back).
    struct leaving {
      detail::inboundStream& s;
      ~leaving() { s.leaveCrew(); }
    } leave{*s};
    if (crew) crew->drain(*s);
    // An end that comes during the commit (Close, say) is carried out as it leaves; the
    // commit itself finishes.
    if (s->enter()) {
      struct givingBack {
        detail::inboundStream& s;
        ~givingBack() { s.leave(); }
      } giveBack{*s};
      if (s->part) {
        if (auto& hook = detail::writeHooks().beforeCommit) hook();
        written = s->part->Written();
        const bool sized = s->meta.Size < 0 || written == s->meta.Size;
        if (s->failed) {
          used = fail(*s->failed);
        } else if (sized && digest.size() == 32 && !sameDigest(s->fileHash->finish(), digest)) {
          used = fail("tesspipe: SHA-256 checksum mismatch");
        } else {
          used = s->part->Commit(digest);  // checks the size first, as the store does
        }
        s->part.reset();  // a failure leaves no temporary file
      }
    }
  }

  order_->finish(ticket, [this, streamID, s = std::move(s), used = std::move(used), written] {
    if (!used) return;
    if (!*used) {
      replyAck(streamID, false, "", used->error().message());
      return reportEnded(*s, used->error().message());
    }
    const Destination& d = **used;
    reportIn(s->meta, written, written, true);
    replyAck(streamID, true, d.Relative, "");
    if (cb_.onFileDone) {
      cb_.onFileDone(Info(), ReceivedFile{
                                 .Name = s->meta.Name,
                                 .Path = d.Path,
                                 .Relative = d.Relative,
                                 .Size = written,
                                 .MIME = s->meta.MIME.empty() ? GuessMIME(d.Path) : s->meta.MIME,
                                 .Clipboard = s->meta.Kind == KindClipFile,
                             });
    }
  });
}

void PeerSession::handleStreamAbort(std::uint32_t streamID) {
  if (auto s = takeStream(streamID)) {
    s->discard();
    reportEnded(*s, kSenderAborted);
  }
}

void PeerSession::closeStreams() {
  std::map<std::uint32_t, std::shared_ptr<detail::inboundStream>> streams;
  std::map<std::uint32_t, std::shared_ptr<detail::ackSlot>> waiting;
  {
    std::lock_guard lk(mu_);
    streamsClosed_ = true;
    streams.swap(inStreams_);
    waiting.swap(ackWait_);
  }
  budget_->releaseOwner(this);
  // Outside mu_: a stream's own lock may wait for the chunk the read loop is writing.
  for (auto& [id, s] : streams) s->discard();
  for (auto& [id, w] : waiting) w->deliver(std::nullopt);
  for (auto& [id, s] : streams) reportEnded(*s, kSessionEnded);
}

}  // namespace tesspipe
