#include "detail/session_budget.hpp"

#include <algorithm>

#include "detail/session_streams.hpp"

namespace tesspipe::detail {

namespace {

constexpr const char* kTooManyStreams = "too many concurrent streams";
constexpr const char* kTooManyImageBytes = "too much clipboard image data in flight";

}  // namespace

streamLimits nodeStreamLimits(std::size_t streams, std::int64_t imageBytes, std::size_t openFiles,
                              std::size_t reserve) {
  std::size_t files = streams;
  if (openFiles > 0) {
    const std::size_t usable = openFiles - std::min(reserve, openFiles / 2);
    files = std::min(streams, usable / DescriptorsPerFileStream);
  }
  return {.streams = streams, .fileStreams = files, .imageBytes = imageBytes};
}

streamBudget::streamBudget(streamLimits perSession, streamLimits node)
    : perSession_(perSession), node_(node) {}

streamBudget::usage& streamBudget::of(const PeerSession* owner) { return owners_[owner]; }

streamBudget::admission streamBudget::admit(const std::shared_ptr<PeerSession>& owner,
                                            std::uint32_t id,
                                            const std::shared_ptr<inboundStream>& s,
                                            std::int64_t imageBytes,
                                            std::chrono::nanoseconds minIdle) {
  const bool file = !s->image;
  const std::int64_t bytes = file ? 0 : std::max<std::int64_t>(imageBytes, 0);
  std::lock_guard lk(mu_);
  const auto it = owners_.find(owner.get());
  const usage mine = it == owners_.end() ? usage{} : it->second;

  auto refuse = [&](need what, bool sessionFull, const char* text) {
    return admission{.admitted = false,
                     .refusal = text,
                     .giveWay = pick(what, owner.get(), sessionFull, minIdle)};
  };
  if (mine.streams >= perSession_.streams) return refuse(need::stream, true, kTooManyStreams);
  if (file && mine.fileStreams >= perSession_.fileStreams)
    return refuse(need::file, true, kTooManyStreams);
  if (bytes > 0 && mine.imageBytes + bytes > perSession_.imageBytes)
    return refuse(need::imageBytes, true, kTooManyImageBytes);
  if (total_.streams >= node_.streams) return refuse(need::stream, false, kTooManyStreams);
  if (file && total_.fileStreams >= node_.fileStreams)
    return refuse(need::file, false, kTooManyStreams);
  if (bytes > 0 && total_.imageBytes + bytes > node_.imageBytes)
    return refuse(need::imageBytes, false, kTooManyImageBytes);

  streams_[s.get()] = entry{
      .ownerKey = owner.get(), .owner = owner, .id = id, .s = s, .file = file, .charged = bytes};
  for (usage* u : {&of(owner.get()), &total_}) {
    ++u->streams;
    if (file) ++u->fileStreams;
    u->imageBytes += bytes;
  }
  return {.admitted = true, .refusal = nullptr, .giveWay = std::nullopt};
}

bool streamBudget::growImage(const inboundStream* s, std::int64_t bytes) {
  std::lock_guard lk(mu_);
  auto it = streams_.find(s);
  if (it == streams_.end()) return true;  // ended meanwhile: its data goes nowhere
  entry& e = it->second;
  if (bytes <= e.charged) return true;
  const std::int64_t more = bytes - e.charged;
  usage& mine = of(e.ownerKey);
  if (mine.imageBytes + more > perSession_.imageBytes ||
      total_.imageBytes + more > node_.imageBytes)
    return false;
  e.charged = bytes;
  mine.imageBytes += more;
  total_.imageBytes += more;
  return true;
}

void streamBudget::release(const inboundStream* s) {
  std::lock_guard lk(mu_);
  auto it = streams_.find(s);
  if (it == streams_.end()) return;
  const entry& e = it->second;
  auto ow = owners_.find(e.ownerKey);
  for (usage* u : {&ow->second, &total_}) {
    --u->streams;
    if (e.file) --u->fileStreams;
    u->imageBytes -= e.charged;
  }
  if (ow->second.streams == 0) owners_.erase(ow);
  streams_.erase(it);
}

void streamBudget::releaseOwner(const PeerSession* owner) {
  std::lock_guard lk(mu_);
  auto ow = owners_.find(owner);
  if (ow == owners_.end()) return;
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
  std::int64_t bestIdle = -1;
  for (const auto& [key, e] : streams_) {
    if (only != nullptr && e.ownerKey != only) continue;
    if (what == need::file && !e.file) continue;
    if (what == need::imageBytes && (e.file || e.charged == 0)) continue;
    const std::int64_t idle = nowNanos - e.s->lastRecv.load();
    if (idle < minIdle.count() || idle <= bestIdle) continue;
    best = &e;
    bestIdle = idle;
  }
  return best;
}

std::optional<streamBudget::victim> streamBudget::pick(need what, const PeerSession* newcomer,
                                                       bool sessionFull,
                                                       std::chrono::nanoseconds minIdle) const {
  const std::int64_t now = inboundStream::monoNow();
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
  if (e == nullptr) return std::nullopt;
  return victim{.owner = e->owner, .id = e->id, .s = e->s};
}

}  // namespace tesspipe::detail
