#include "detail/session_budget.hpp"

#include <algorithm>

#include "detail/session_streams.hpp"

namespace tesspipe::detail {

namespace {

// Both texts reach the sender as the error of the stream's acknowledgement; a shortage of file
// streams is reported with this one too.
constexpr const char* kTooManyStreams = "too many concurrent streams";
constexpr const char* kTooManyImageBytes = "too much clipboard image data in flight";
// How many streams may give way for one newcomer (small images freeing image bytes).
constexpr std::size_t kMaxGiveWay = 16;

}  // namespace

streamLimits nodeStreamLimits(std::size_t streams, std::int64_t imageBytes, std::size_t openFiles,
                              std::size_t reserve) {
  // With openFiles at 0 the descriptor count sets no bound, and files may fill every stream place.
  std::size_t files = streams;
  if (openFiles > 0) {
    // The reserve takes at most half: 100 open files with a reserve of 80 leave 50 usable, not 20.
    const std::size_t usable = openFiles - std::min(reserve, openFiles / 2);
    files = std::min(streams, usable / DescriptorsPerFileStream);
  }
  return {.streams = streams, .fileStreams = files, .imageBytes = imageBytes};
}

streamBudget::streamBudget(streamLimits perSession, streamLimits node)
    : perSession_(perSession), node_(node) {}

// Books an entry in (+1) or out (-1), for its owner and the node alike. The counts are unsigned,
// so -1 is added as the largest value and wraps round to a subtraction.
void streamBudget::add(const entry& e, int sign) {
  auto& mine = owners_[e.ownerKey];
  for (usage* u : {&mine, &total_}) {
    u->streams += static_cast<std::size_t>(sign);
    if (e.file) u->fileStreams += static_cast<std::size_t>(sign);
    u->imageBytes += sign * e.charged;
  }
  // An owner is listed only while it has streams; releaseOwner relies on that to return early. The
  // reference `mine` dangles after this.
  if (mine.streams == 0) owners_.erase(e.ownerKey);
}

// Names the first limit the newcomer would break, with true when it is the session's own. Those
// come first because room made in another session cannot help there.
std::optional<std::pair<streamBudget::need, bool>> streamBudget::shortOf(const PeerSession* owner,
                                                                         bool file,
                                                                         std::int64_t bytes) const {
  const auto it = owners_.find(owner);
  const usage mine = it == owners_.end() ? usage{} : it->second;
  if (mine.streams >= perSession_.streams) return std::pair{need::stream, true};
  if (file && mine.fileStreams >= perSession_.fileStreams) return std::pair{need::file, true};
  // An image that declares no size passes even when the bytes are used up; growImage charges it as
  // data arrives.
  if (bytes > 0 && mine.imageBytes + bytes > perSession_.imageBytes)
    return std::pair{need::imageBytes, true};
  if (total_.streams >= node_.streams) return std::pair{need::stream, false};
  if (file && total_.fileStreams >= node_.fileStreams) return std::pair{need::file, false};
  if (bytes > 0 && total_.imageBytes + bytes > node_.imageBytes)
    return std::pair{need::imageBytes, false};
  return std::nullopt;
}

streamBudget::admission streamBudget::admit(const std::shared_ptr<PeerSession>& owner,
                                            std::uint32_t id,
                                            const std::shared_ptr<inboundStream>& s,
                                            std::int64_t imageBytes,
                                            std::chrono::nanoseconds minIdle,
                                            std::int64_t nowNanos) {
  const bool file = !s->image;
  const std::int64_t bytes = file ? 0 : std::max<std::int64_t>(imageBytes, 0);
  std::lock_guard lk(mu_);
  std::vector<entry> taken;  // given way so far, put back when they do not make room
  admission a;
  while (auto missing = shortOf(owner.get(), file, bytes)) {
    const auto [what, sessionFull] = *missing;
    const entry* e = taken.size() < kMaxGiveWay
                         ? pick(what, owner.get(), sessionFull, minIdle, nowNanos)
                         : nullptr;
    if (e == nullptr) {
      for (auto& t : taken) {
        add(t, +1);
        const inboundStream* key = t.s.get();
        streams_.emplace(key, std::move(t));
      }
      a.refusal = what == need::imageBytes ? kTooManyImageBytes : kTooManyStreams;
      return a;
    }
    auto node = streams_.extract(e->s.get());
    add(node.mapped(), -1);
    taken.push_back(std::move(node.mapped()));
  }
  const entry mine{.ownerKey = owner.get(),
                   .owner = owner,
                   .id = id,
                   .s = s,
                   .file = file,
                   .settled = false,
                   .charged = bytes};
  add(mine, +1);
  streams_.emplace(s.get(), mine);
  a.admitted = true;
  for (auto& t : taken)
    a.gaveWay.push_back({.owner = std::move(t.owner), .id = t.id, .s = std::move(t.s)});
  return a;
}

void streamBudget::settle(const inboundStream* s) {
  std::lock_guard lk(mu_);
  if (auto it = streams_.find(s); it != streams_.end()) it->second.settled = true;
}

// `bytes` is the new total, not the increase: an image charged 1000 grows to 800 for free and to
// 1500 for 500 more. On false the charge stays as it was, and no other stream gives way.
bool streamBudget::growImage(const inboundStream* s, std::int64_t bytes) {
  std::lock_guard lk(mu_);
  auto it = streams_.find(s);
  if (it == streams_.end()) return true;  // ended meanwhile: its data goes nowhere
  entry& e = it->second;
  if (bytes <= e.charged) return true;
  const std::int64_t more = bytes - e.charged;
  usage& mine = owners_[e.ownerKey];
  if (mine.imageBytes + more > perSession_.imageBytes ||
      total_.imageBytes + more > node_.imageBytes)
    return false;
  e.charged = bytes;
  mine.imageBytes += more;
  total_.imageBytes += more;
  return true;
}

// Harmless to repeat: a stream that gave way or went with its owner is no longer listed, and its
// later release changes nothing.
void streamBudget::release(const inboundStream* s) {
  std::lock_guard lk(mu_);
  auto it = streams_.find(s);
  if (it == streams_.end()) return;
  add(it->second, -1);
  streams_.erase(it);
}

void streamBudget::releaseOwner(const PeerSession* owner) {
  std::lock_guard lk(mu_);
  auto ow = owners_.find(owner);
  if (ow == owners_.end()) return;
  // The owner's sums match its entries, so one subtraction covers them all.
  total_.streams -= ow->second.streams;
  total_.fileStreams -= ow->second.fileStreams;
  total_.imageBytes -= ow->second.imageBytes;
  owners_.erase(ow);
  std::erase_if(streams_, [&](const auto& kv) { return kv.second.ownerKey == owner; });
}

streamBudget::usage streamBudget::inUse() const {
  std::lock_guard lk(mu_);
  return total_;
}

const streamBudget::entry* streamBudget::idlest(need what, const PeerSession* only,
                                                std::chrono::nanoseconds minIdle,
                                                std::int64_t nowNanos) const {
  const entry* best = nullptr;
  // Below zero, so that a stream idle for 0 ns can still be chosen when minIdle is zero.
  std::int64_t bestIdle = -1;
  for (const auto& [key, e] : streams_) {
    if (!e.settled || (only != nullptr && e.ownerKey != only)) continue;
    if (what == need::file && !e.file) continue;
    // An image with no charge would free nothing.
    if (what == need::imageBytes && (e.file || e.charged == 0)) continue;
    const std::int64_t idle = nowNanos - e.s->lastRecv.load();
    if (idle < minIdle.count() || idle <= bestIdle) continue;
    best = &e;
    bestIdle = idle;
  }
  return best;
}

const streamBudget::entry* streamBudget::pick(need what, const PeerSession* newcomer,
                                              bool sessionFull, std::chrono::nanoseconds minIdle,
                                              std::int64_t now) const {
  const entry* e = nullptr;
  if (sessionFull) {
    e = idlest(what, newcomer, minIdle, now);
  } else {
    if (what != need::imageBytes) {
      // Fair between peers: a session holding fewer streams than the busiest one takes a
      // place of that one's, busy or not; swapping places between two sessions that hold
      // about the same would gain nothing.
      auto held = [&](const usage& u) { return what == need::file ? u.fileStreams : u.streams; };
      const auto mine = owners_.find(newcomer);
      const std::size_t have = mine == owners_.end() ? 0 : held(mine->second);
      const PeerSession* busiest = nullptr;
      std::size_t most = 0;
      for (const auto& [key, u] : owners_) {
        if (key != newcomer && held(u) > most) {
          most = held(u);
          busiest = key;
        }
      }
      if (busiest != nullptr && most >= have + 2)
        e = idlest(what, busiest, std::chrono::nanoseconds::zero(), now);
    }
    if (e == nullptr) e = idlest(what, nullptr, minIdle, now);
  }
  return e;
}

}  // namespace tesspipe::detail
