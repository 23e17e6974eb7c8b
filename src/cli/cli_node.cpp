#include "cli/cli_node.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "cli/cli_events.hpp"
#include "cli/paths.hpp"
#include "cli/system.hpp"
#include "cli/terminal.hpp"
#include "cli/trust.hpp"
#include "quit/quit_signal.hpp"
#include "store/prefs.hpp"
#include "store/sysinfo.hpp"
#include "tess/fmt.hpp"
#include "tess/thread_start.hpp"
#include "tesspipe/bus.hpp"
#include "tesspipe/filestore.hpp"
#include "tesspipe/hostport.hpp"
#include "tesspipe/identity.hpp"

namespace tesscli {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tesspipe::NodeID;
using tesspipe::PeerInfo;

namespace {

constexpr auto kRedialEvery = 2s;
constexpr auto kRTTSettle = 1s;
constexpr auto kNoteGather = 2s;
constexpr auto kNoteEvery = 60s;
constexpr std::size_t kNoteNames = 8;

// Every line goes out whole and flushed, whichever bus task prints it.
class printer {
 public:
  void line(const std::string& s) {
    std::lock_guard lock(mu_);
    std::fwrite(s.data(), 1, s.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }

 private:
  std::mutex mu_;
};

// One running node: identity, trust list, bus, event printing and the --connect redials.
class node {
 public:
  // resident: serve's node, which names the peers that are not trusted on standard error
  // (grouped, see flushUntrustedNotes) and what the peer link notes (the one-shot
  // commands keep standard error for their own failures).
  node(const Options& o, bool printEvents, bool resident = false)
      : o_(o), fmt_(o.json), events_(printEvents), resident_(resident) {}
  ~node() { stop(); }

  tesspipe::Status start() {
    auto dir = identityDir(o_.identityDir);
    if (!dir) return tess::fail(dir.error());
    auto id = tesspipe::LoadIdentity(*dir, {.Warn = errorLine});
    if (!id) return tess::fail(id.error());
    id_ = std::move(*id);
    std::vector<std::string> warnings;
    auto listed = readTrustFile(*dir / TrustFileName, warnings);
    if (!listed) return tess::fail(listed.error());
    for (const auto& w : warnings) errorLine(w + ", skipped");
    trust_.ids = std::move(*listed);
    trust_.ids.insert(o_.trust.begin(), o_.trust.end());
    trust_.all = o_.trustAll;
    receiveDir_ = o_.receiveDir.empty() ? defaultReceiveDir() : o_.receiveDir;
    alias_ = o_.alias ? *o_.alias : hostName();

    tesspipe::BusConfig cfg{
        .Identity = &id_,
        .Alias = [this] { return alias_; },
        .Model = "",
        .Platform = platformName(),
        .Addr = o_.listen,
        .ReceiveDir = [this] { return receiveDir_; },
        .AutoAccept = [accept = !o_.noAccept] { return accept; },
        .Trusted = [this](const NodeID& peer) { return trust_.trusts(peer); },
        .DisableRadar = o_.noDiscovery,
        .KnownEndpoints = {},
        .OnPeersChanged =
            [this](const std::vector<PeerInfo>& p) {
              emit(fmt_.peers(p));
              if (resident_) noteUntrusted(p);
            },
        .OnStrangersChanged =
            [this](const std::vector<PeerInfo>& p) {
              emit(fmt_.strangers(p));
              if (resident_) noteUntrusted(p);
            },
        .OnEndpointSeen = nullptr,
        .OnClipText = [this](const PeerInfo& p, const std::string& t) { emit(fmt_.text(p, t)); },
        .OnClipImage = [this](const PeerInfo& p,
                              const std::vector<std::uint8_t>& png) { storeImage(p, png); },
        .OnProgress =
            [this](const tesspipe::TransferProgress& p) {
              if (o_.json) emit(fmt_.progress(p));
            },
        .OnFileReceived = [this](const PeerInfo& p,
                                 const tesspipe::ReceivedFile& f) { emit(fmt_.file(p, f)); },
        .Timing = {},
        .Limits = {},
        .OnLog =
            [this](const std::string& line) {
              if (resident_) noteLine(line);
            },
    };
    auto bus = tesspipe::StartBus(std::move(cfg));
    if (!bus) return tess::fail(bus.error());
    bus_ = std::move(*bus);
    if (events_) out_.line(fmt_.ready(id_.ID, bus_->Port()));

    for (const auto& ep : o_.connect) {
      auto hp = tesspipe::splitHostPort(ep);
      if (hp) endpoints_.push_back(*hp);
    }
    if (!endpoints_.empty()) {
      auto r = tess::startThread("the redial loop", [this](std::stop_token st) { redialLoop(st); });
      if (!r) return tess::fail(r.error());
      redial_ = std::move(*r);
    }
    return {};
  }

  void stop() {
    if (redial_.joinable()) {
      redial_.request_stop();
      redial_.join();
    }
    if (bus_) bus_->Stop();
    bus_.reset();
  }

  tesspipe::Bus& bus() { return *bus_; }
  printer& out() { return out_; }
  const eventFormat& format() const { return fmt_; }

  const trustList& trust() const { return trust_; }

  // The peers a send addresses now: the --to peer when it is connected, else every
  // connected peer that is trusted.
  std::vector<NodeID> targets(const std::optional<NodeID>& to) const {
    std::vector<NodeID> out;
    for (const auto& p : bus_->Peers()) {
      if (to ? p.ID == *to : trust_.trusts(p.ID)) out.push_back(p.ID);
    }
    return out;
  }

  // Waits up to --wait for a trusted peer (the --to peer when given); false on a stop
  // signal or when the time runs out.
  bool waitForPeer(const std::optional<NodeID>& to) {
    const auto until = std::chrono::steady_clock::now() + o_.wait;
    for (;;) {
      if (!targets(to).empty()) return true;
      if (std::chrono::steady_clock::now() >= until) return false;
      if (tess::quitSignalWithin(50ms)) return false;
    }
  }

 private:
  void noteUntrusted(const std::vector<PeerInfo>& peers) {
    std::lock_guard lock(notedMu_);
    for (const auto& p : peers) {
      if (trust_.trusts(p.ID) || !noted_.insert(p.ID).second) continue;
      if (unnoted_.empty()) unnotedSince_ = std::chrono::steady_clock::now();
      unnoted_.push_back(p);
    }
  }

 public:
  // Names the untrusted peers not named yet in one line, once they have waited
  // kNoteGather (so that peers arriving together share it) and kNoteEvery has passed
  // since the last line: on a LAN of strangers a line now and then, not one a peer.
  void flushUntrustedNotes() {
    std::vector<PeerInfo> list;
    {
      std::lock_guard lock(notedMu_);
      const auto now = std::chrono::steady_clock::now();
      if (unnoted_.empty() || now - unnotedSince_ < kNoteGather ||
          (lastNote_ && now - *lastNote_ < kNoteEvery))
        return;
      list.swap(unnoted_);
      lastNote_ = now;
    }
    if (list.size() == 1) {
      const auto& p = list[0];
      errorLine(tess::sprintf(
          "peer %s (%s) is not trusted: its content is refused and nothing is sent to it "
          "(trust it with --trust %s or \"tessivo-cli trust %s\")",
          p.ID.Hex(), p.Alias, p.ID.Hex(), p.ID.Hex()));
      return;
    }
    std::string names;
    for (std::size_t i = 0; i < list.size() && i < kNoteNames; ++i)
      names += tess::sprintf("%s%s (%s)", i == 0 ? "" : ", ", list[i].ID.Hex(), list[i].Alias);
    if (list.size() > kNoteNames) names += tess::sprintf(" and %d more", list.size() - kNoteNames);
    errorLine(tess::sprintf(
        "%d peers are not trusted: %s; their content is refused and nothing is sent to them "
        "(trust one with --trust HEX or \"tessivo-cli trust HEX\")",
        list.size(), names));
  }

 private:
  void emit(const std::string& line) {
    if (events_) out_.line(line);
  }

  // A received clipboard image goes to the receive folder under a name of its own.
  void storeImage(const PeerInfo& from, const std::vector<std::uint8_t>& png) {
    auto stored = tesspipe::StoreReceivedBytes(receiveDir_, "clipboard.png", png);
    if (!stored) {
      errorLine("storing an image from " + from.Alias + ": " + stored.error().message());
      return;
    }
    emit(fmt_.image(from, static_cast<std::int64_t>(png.size()), stored->Path));
  }

  void redialLoop(std::stop_token st) {
    std::mutex m;
    std::condition_variable_any cv;
    while (!st.stop_requested()) {
      const auto peers = bus_->Peers();
      for (const auto& [host, port] : endpoints_) {
        const std::string ip = numericHost(host);
        const bool connected = std::any_of(peers.begin(), peers.end(), [&](const PeerInfo& p) {
          return (p.IP == ip || p.IP == host) && p.ListenPort == port;
        });
        if (!connected) bus_->ConnectEndpoint(ip, port);
      }
      std::unique_lock lock(m);
      cv.wait_for(lock, st, kRedialEvery, [] { return false; });
    }
  }

  Options o_;
  eventFormat fmt_;
  bool events_;
  bool resident_;
  printer out_;
  tesspipe::Identity id_;
  trustList trust_;  // fixed once the bus runs
  std::mutex notedMu_;
  std::set<NodeID> noted_;         // untrusted peers named on standard error, or to be
  std::vector<PeerInfo> unnoted_;  // of those, the ones still to be named
  std::chrono::steady_clock::time_point unnotedSince_{};
  std::optional<std::chrono::steady_clock::time_point> lastNote_;
  std::string receiveDir_;
  std::string alias_;
  std::shared_ptr<tesspipe::Bus> bus_;
  std::vector<std::pair<std::string, int>> endpoints_;
  std::jthread redial_;
};

std::string waitFailure(const Options& o, const std::optional<NodeID>& to,
                        const std::vector<PeerInfo>& peers) {
  const auto secs = tess::sprintf("%.1f", std::chrono::duration<double>(o.wait).count());
  if (to) return "peer " + to->Hex() + " not connected within " + secs + " s";
  std::string msg = "no trusted peer connected within " + secs + " s";
  if (peers.empty()) return msg;
  // Connected, but nothing may go to them: say who, and how to trust them.
  msg += "; connected but not trusted:";
  for (const auto& p : peers) msg += tess::sprintf(" %s (%s)", p.ID.Hex(), p.Alias);
  return msg + " (trust with --trust HEX, --trust-all or \"tessivo-cli trust HEX\")";
}

// Runs a send: starts the node, waits for a trusted target, runs fn(bus, target, index,
// count, cancel) for each target peer in turn with SIGINT/SIGTERM cancelling it, and
// turns the outcome into the exit code. Every target is tried and the first error
// reported, unless stopAtFailure ends the send at its first failure.
template <class F>
int runSending(const Options& o, bool stopAtFailure, F&& fn) {
  const std::optional<NodeID> to = o.to;
  tess::catchQuitSignals();
  node n(o, o.json);
  if (auto s = n.start(); !s) {
    errorLine(s.error().message());
    return 1;
  }
  if (to && !n.trust().trusts(*to)) {
    errorLine(
        tess::sprintf("peer %s is not trusted: nothing is sent to it (trust it with --trust %s or "
                      "\"tessivo-cli trust %s\")",
                      to->Hex(), to->Hex(), to->Hex()));
    return 1;
  }
  if (!n.waitForPeer(to)) {
    errorLine(waitFailure(o, to, n.bus().Peers()));
    return 1;
  }
  const std::vector<NodeID> targets = n.targets(to);
  std::stop_source cancel;
  tesspipe::Status result;
  std::atomic<bool> finished{false};
  auto worker = tess::startThread("the send", [&] {
    for (std::size_t i = 0; i < targets.size(); ++i) {
      if (cancel.stop_requested()) {  // the peers not reached yet get nothing
        if (result) result = tesspipe::fail(tesspipe::ErrCanceled());
        break;
      }
      auto st = fn(n.bus(), targets[i], i, targets.size(), cancel.get_token());
      if (!st && result) result = st;
      if (!st && stopAtFailure) break;
    }
    finished = true;
  });
  if (!worker) {
    errorLine(worker.error().message());
    n.stop();
    return 1;
  }
  while (!finished) {
    if (tess::quitSignalWithin(20ms)) cancel.request_stop();
  }
  worker->join();
  n.stop();
  if (!result) {
    errorLine(result.error().message());
    return 1;
  }
  return 0;
}

// A progress bar on standard error, redrawn at most 10 times a second.
class progressBar {
 public:
  progressBar() : on_(stderrIsTerminal()) {}
  ~progressBar() { finish(); }

  void update(std::int64_t done, std::int64_t total) {
    if (!on_) return;
    const auto now = std::chrono::steady_clock::now();
    if (done < total && now - last_ < 100ms) return;
    last_ = now;
    const double frac =
        total > 0 ? std::min(1.0, static_cast<double>(done) / static_cast<double>(total)) : 1.0;
    constexpr int width = 30;
    const int fill = static_cast<int>(frac * width);
    std::string bar(static_cast<std::size_t>(fill), '#');
    bar.append(static_cast<std::size_t>(width - fill), '-');
    const double secs = std::chrono::duration<double>(now - start_).count();
    const double rate = secs > 0 ? static_cast<double>(done) / secs / 1048576.0 : 0;
    std::string s = tess::sprintf(
        "\r[%s] %d%%  %.1f of %.1f MiB  %.1f MiB/s ", bar, static_cast<int>(frac * 100),
        static_cast<double>(done) / 1048576.0, static_cast<double>(total) / 1048576.0, rate);
    std::fwrite(s.data(), 1, s.size(), stderr);
    std::fflush(stderr);
    drawn_ = true;
  }

  void finish() {
    if (drawn_) std::fputc('\n', stderr);
    drawn_ = false;
  }

 private:
  bool on_;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point last_{};
};

// Arguments are UTF-8 text, which a path takes as it is only on POSIX systems.
fs::path pathOf(const std::string& s) { return tessivo::fromUtf8(s); }
std::string utf8Of(const fs::path& p) { return tessivo::toUtf8(p); }

tesspipe::Result<std::string> readAll(std::istream& in) {
  std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return tess::fail("reading failed");
  return s;
}

// The outgoing files for the given paths, as a drop onto the window makes them: a
// folder is walked (in name order) and sent under its own name, files whose own name
// begins with "." are skipped inside folders, and links inside folders are not followed.
tesspipe::Result<std::vector<tesspipe::OutgoingFile>> collectFiles(
    const std::vector<std::string>& paths) {
  std::vector<tesspipe::OutgoingFile> files;
  auto add = [&](const fs::path& p, std::string name) {
    std::error_code ec;
    const auto size = fs::file_size(p, ec);
    if (ec) return;
    const auto mtime = fs::last_write_time(p, ec);
    std::int64_t mod = 0;
    if (!ec) {
      mod = std::chrono::duration_cast<std::chrono::seconds>(
                std::chrono::file_clock::to_sys(mtime).time_since_epoch())
                .count();
    }
    const std::string path = utf8Of(p);
    files.push_back(tesspipe::OutgoingFile{
        .Name = name,
        .Size = static_cast<std::int64_t>(size),
        .ModUnix = mod,
        .MIME = tesspipe::GuessMIME(name),
        .Clipboard = false,
        .Open = [path] { return tesspipe::OpenFileSource(path); },
    });
  };
  for (const auto& arg : paths) {
    const fs::path p = pathOf(arg);
    std::error_code ec;
    const auto status = fs::status(p, ec);
    if (ec) return tess::fail(tess::sprintf("%s: %s", arg, ec.message()));
    if (fs::is_regular_file(status)) {
      add(p, utf8Of(p.filename()));
      continue;
    }
    if (!fs::is_directory(status)) continue;
    std::string base = utf8Of(p.lexically_normal().filename());
    if (base.empty()) base = utf8Of(fs::absolute(p).lexically_normal().parent_path().filename());
    std::vector<fs::path> entries;
    for (fs::recursive_directory_iterator it(p, fs::directory_options::skip_permission_denied, ec),
         end;
         !ec && it != end; it.increment(ec)) {
      std::error_code sec;
      const auto ls = it->symlink_status(sec);
      if (sec || !fs::is_regular_file(ls)) continue;
      if (utf8Of(it->path().filename()).starts_with('.')) continue;
      entries.push_back(it->path());
    }
    std::sort(entries.begin(), entries.end());
    for (const auto& e : entries) {
      const auto rel = e.lexically_relative(p);
      if (rel.empty()) continue;
      const std::u8string generic = rel.generic_u8string();
      add(e, base + "/" + std::string(generic.begin(), generic.end()));
    }
  }
  return files;
}

}  // namespace

std::string defaultReceiveDir() { return tessivo::receiveDir("", tessivo::currentFolders()); }

int runServe(const Options& o) {
  tess::catchQuitSignals();
  node n(o, true, true);
  if (auto s = n.start(); !s) {
    errorLine(s.error().message());
    return 1;
  }
  while (!tess::quitSignalWithin(500ms)) n.flushUntrustedNotes();
  n.stop();
  return 0;
}

int runPeers(const Options& o) {
  tess::catchQuitSignals();
  node n(o, false);
  if (auto s = n.start(); !s) {
    errorLine(s.error().message());
    return 1;
  }
  const bool any = n.waitForPeer(std::nullopt);
  // The first ping answers within milliseconds; a list with round-trip times says more.
  const auto until = std::chrono::steady_clock::now() + kRTTSettle;
  auto measured = [&] {
    const auto peers = n.bus().Peers();
    return std::all_of(peers.begin(), peers.end(),
                       [](const PeerInfo& p) { return p.RTT.count() > 0; });
  };
  while (any && !measured() && std::chrono::steady_clock::now() < until) {
    if (tess::quitSignalWithin(10ms)) break;
  }
  n.out().line(n.format().peers(n.bus().Peers()));
  n.stop();
  return any ? 0 : 1;
}

int runSendText(const Options& o, const std::string& text) {
  std::string body = text;
  if (text == "-") {
    auto in = readAll(std::cin);
    if (!in) {
      errorLine("standard input: " + in.error().message());
      return 1;
    }
    body = std::move(*in);
  }
  // Standard input may be empty where an operand may not: the same usage error.
  if (body.empty()) {
    errorLine("send-text: empty text (nothing to send) (see tessivo-cli --help)");
    return 2;
  }
  // Refused here, before waiting for a peer, rather than by the bus after it.
  if (body.size() > tesspipe::MaxClipTextBytes) {
    errorLine(tess::sprintf("send-text: text too long (%d bytes, at most %d)", body.size(),
                            tesspipe::MaxClipTextBytes));
    return 1;
  }
  // The push returns once the text is written to each connection, so stopping the node
  // right after loses nothing.
  return runSending(
      o, false,
      [&](tesspipe::Bus& bus, const NodeID& target, std::size_t, std::size_t, std::stop_token ctx) {
        return bus.PushClipText(ctx, body, false, target);
      });
}

int runSendImage(const Options& o, const std::string& file) {
  std::ifstream in(pathOf(file), std::ios::binary);
  if (!in) {
    errorLine(tess::sprintf("%s: cannot open", file));
    return 1;
  }
  auto bytes = readAll(in);
  if (!bytes) {
    errorLine(file + ": " + bytes.error().message());
    return 1;
  }
  // Refuse what the peer would only refuse after the whole upload, or store as a
  // ".png" that is none.
  static constexpr std::string_view kPNGSignature = "\x89PNG\r\n\x1a\n";
  if (!bytes->starts_with(kPNGSignature)) {
    errorLine(file + ": not a PNG image");
    return 1;
  }
  if (bytes->size() > static_cast<std::size_t>(tesspipe::MaxClipImageBytes)) {
    errorLine(
        tess::sprintf("%s: image larger than %d MiB", file, tesspipe::MaxClipImageBytes >> 20));
    return 1;
  }
  const std::vector<std::uint8_t> png(bytes->begin(), bytes->end());
  return runSending(
      o, false,
      [&](tesspipe::Bus& bus, const NodeID& target, std::size_t, std::size_t, std::stop_token ctx) {
        return bus.PushClipImage(ctx, png, false, target);
      });
}

int runSend(const Options& o, const std::vector<std::string>& paths) {
  auto files = collectFiles(paths);
  if (!files) {
    errorLine(files.error().message());
    return 1;
  }
  if (files->empty()) {
    errorLine("nothing to send");
    return 1;
  }
  progressBar bar;
  const int rc = runSending(
      o, true,
      [&](tesspipe::Bus& bus, const NodeID& target, std::size_t i, std::size_t count,
          std::stop_token ctx) {
        // One bar over every target peer.
        const auto k = static_cast<std::int64_t>(i), n = static_cast<std::int64_t>(count);
        return bus.SendFiles(
            ctx, *files, [&](std::int64_t d, std::int64_t t) { bar.update(k * t + d, n * t); },
            target);
      });
  bar.finish();
  return rc;
}

}  // namespace tesscli
