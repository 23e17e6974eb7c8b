// The application object the views and main hold: the reactive values the views read,
// the facts fixed at start, the bus with what it reports, sending, and the parts by
// concern (trust, the feed shelf, clipboard sync, background residency), each over the
// platform interfaces and the signals it is handed. No Qt: the desktop build hands it
// Qt's platform, tests the fakes.
//
// Threads. Everything here runs on the UI thread unless a method says otherwise; the
// signals are written only there. Bus callbacks post to the UI thread before they touch
// anything; sends run on background tasks of the app's own and post their outcome back.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "app/clipboard_sync.hpp"
#include "app/feed_shelf.hpp"
#include "app/keepalive.hpp"
#include "app/os.hpp"
#include "app/parse.hpp"
#include "app/prefs_mirror.hpp"
#include "app/send_context.hpp"
#include "app/timing.hpp"
#include "app/trust.hpp"
#include "locales/localize.hpp"
#include "platform/platform.hpp"
#include "reactive/effect.hpp"
#include "reactive/signal.hpp"
#include "store/feed.hpp"
#include "store/prefs.hpp"
#include "tess/task_group.hpp"
#include "tesspipe/bus.hpp"

namespace tessivo {

// Where a send goes: the label the feed and toasts show, and the trusted peers it is
// addressed to, one by one (never the bus's "every session", which would include
// peers that are not trusted). ID is the one peer's NodeID, or zero for "all".
struct sendTarget {
  std::string label{};
  tesspipe::NodeID ID{};
  std::vector<tesspipe::NodeID> peers{};
  std::vector<std::string> aliases{};  // of peers, in the same order
};

// How a send went at one peer of its target: none when the peer took it.
struct peerResult {
  tesspipe::NodeID id{};
  std::string alias{};
  std::optional<tess::Error> err{};
};

// Why a peer dropped what this device sent it; shown on its chip until it takes something.
enum class peerRefusal { notTrusted, paused };

// Files waiting to be sent, with the local paths the feed keeps for them ("" for none).
struct fileBatch {
  std::vector<tesspipe::OutgoingFile> files{};
  std::vector<std::string> paths{};
};

// The global shortcut: which combination ("alt+space"), and whether the shell holds it.
struct hotKeyState {
  std::string combo{};
  bool tried = false;   // false until the shell tried it
  bool active = false;  // false: not understood, or the desktop or another program refused
  friend bool operator==(const hotKeyState&, const hotKeyState&) = default;
};

// The bus as the application starts it. The default starts the real bus.
using busStarter =
    std::function<tess::Result<std::shared_ptr<tesspipe::BusAPI>>(tesspipe::BusConfig)>;

struct tessAppOptions {
  appTiming timing{};
  busStarter startBus{};                                     // empty: tesspipe::StartBus
  std::function<std::vector<std::string>()> lanAddresses{};  // empty: tesspipe::LANAddresses
  std::function<void(tesspipe::BusConfig&)> tuneBus{};  // tests: loopback address, no discovery
  // The language of the texts the core words itself (toasts, notifications, feed
  // titles); empty: English.
  std::shared_ptr<const locales::LocaleScope> words{};
  // Where the core's log lines go (any thread); empty: standard error.
  std::function<void(const std::string&)> log{};
};

class tessApp : public std::enable_shared_from_this<tessApp> {
  struct token {};

  // The stored records as read at start, before the signals that start from them. A
  // record that exists but could not be read is kept from being written over for the
  // whole run: the app runs on the defaults, and the record may read at the next start.
  struct startRecords {
    tessivo::prefs prefs;
    feedList feed;
    std::optional<tess::Error> prefsError;
    std::optional<tess::Error> feedError;
  };
  static startRecords readRecords(KeyValueStorage& storage, const deviceFacts& device);
  startRecords start_;

 public:
  // Builds a running app: stored state loaded, signals and effects wired, system events
  // hooked. With networking on, the bus is started on a task of its own and the clipboard
  // watcher begins; the call does not wait for the bus to come up.
  static std::shared_ptr<tessApp> newTessApp(platform::Platform platform,
                                             tessAppOptions options = {});
  tessApp(token, platform::Platform platform, tessAppOptions options);
  ~tessApp();  // stops the bus and waits for the app's tasks (tests end apps; the product never
               // does)
  tessApp(const tessApp&) = delete;
  tessApp& operator=(const tessApp&) = delete;

  // ---- Reactive values the views read (UI thread) ----
  reactive::Signal<tessivo::prefs> prefs;                   // persisted; set it to change a setting
  reactive::Signal<std::vector<tesspipe::PeerInfo>> peers;  // every connected peer, bus order
  // Untrusted peers around that hold no session here (asked about, never sent to).
  reactive::Signal<std::vector<tesspipe::PeerInfo>> strangers;
  reactive::Signal<std::string> selectedHex;  // chosen target; "" = automatic
  reactive::Signal<std::vector<std::string>> lanIPs;
  reactive::Signal<std::string> draftText;
  reactive::Signal<progressRef> transferring;  // null: nothing in flight
  reactive::Signal<feedList> feed;             // newest first
  reactive::Signal<bool> loginEnabled;
  reactive::Signal<bool> localNetDenied;
  reactive::Signal<bool> notifDenied;
  reactive::Signal<bool> settingsOpen;
  reactive::Signal<std::vector<trustAsk>> trustPrompts;  // pending questions, oldest first
  // Connected untrusted peers that wait besides the first question ("Not now" ends a
  // peer's wait for this run).
  reactive::Signal<int> trustWaiting;
  reactive::Signal<std::string> ownSafetyCode;  // this device's code; "" until known
  // Connected peers (by NodeID hex) that dropped the last content this device sent them.
  reactive::Signal<std::map<std::string, peerRefusal>> refusedBy;
  // The panel's global shortcut as the desktop shell last tried it (desktop only).
  reactive::Signal<hotKeyState> hotKey;

  // ---- Facts fixed at start ----
  bool offline() const { return offline_; }
  const std::string& model() const { return model_; }
  const std::string& plat() const { return plat_; }  // the display name peers see ("iOS")
  osKind os() const { return os_; }
  const std::string& identityDir() const { return identityDir_; }
  const std::string& tempDir() const { return tempDir_; }
  const locales::LocaleScope& words() const { return *words_; }
  // The platform the app runs on, for the views' own asks (reveal, open, the form factor).
  const platform::Platform& platform() const { return p_; }

  // ---- Start-up and the bus ----
  // Any thread. The running bus, or null before it runs or when it failed to start.
  std::shared_ptr<tesspipe::BusAPI> currentBus() const;
  void startBus();
  // UI thread. Asks the bus to roam, unless the last ask was less than roamSpacing ago.
  void roamSpaced();

  // ---- Preferences and feed ----
  // Any thread. The folder received files go to (not created here).
  std::string receiveDir() const;
  // Turns launch at login on or off (desktop).
  void setLaunchAtLogin(bool on);
  // The name peers see from their next hello on (chooseAlias: trimmed, at most 64 code
  // points; blank gives the device's own name back).
  void setDeviceAlias(const std::string& name);
  // The name this device has when the user chose none.
  std::string defaultAlias() const;
  // Makes combo ("ctrl+alt+t") the panel's shortcut; the shell grabs it and reports in
  // hotKey. The default combination is stored as no choice.
  void setHotKey(const std::string& combo);
  // The shortcut the preferences name: the user's choice, else kDefaultHotKey.
  std::string chosenHotKey() const;

  // ---- Peers and incoming content ----
  void onPeersUpdated(const std::vector<tesspipe::PeerInfo>& list);
  void onStrangersUpdated(const std::vector<tesspipe::PeerInfo>& list);
  // The target of the next send; reads (and subscribes to) peers, selectedHex, prefs.
  sendTarget selectedTarget() const;
  // Keeps the endpoints of the connected trusted peers among the learnt ones
  // (prefs.KnownEndpoints), dialled at the next start beside the addresses the user added.
  void rememberTrustedEndpoints();
  // The same on a copy of the preferences; false when it changed nothing.
  bool learnTrustedEndpoints(tessivo::prefs& next) const;
  void startBonjour(tesspipe::BusAPI& bus);
  void onRemoteClipText(const tesspipe::PeerInfo& peer, const std::string& text);
  void onRemoteClipImage(const tesspipe::PeerInfo& peer, const std::vector<std::uint8_t>& png);
  // A received file enters the feed with the others of its run (timing.receivedRun).
  void onRemoteFile(const tesspipe::PeerInfo& peer, const tesspipe::ReceivedFile& file);
  // A file being received ended without a file: its progress ends, and the user hears of it.
  void onRemoteStreamEnded(const tesspipe::PeerInfo& peer, const std::string& name);
  void notifyIfBackground(const platform::Notification& n,
                          std::function<void(const std::string&)> onAction = {});
  void ensureNotificationPermission();
  void haptic(platform::HapticKind kind);

  // ---- Peers by address ----
  // Dials an address the user typed ("host", "host:port", "[v6]" or "[v6]:port");
  // on success it is kept in prefs.AddedEndpoints. Answers with a toast on failure.
  void connectToAddress(const std::string& text);

  // ---- Clipboard pushes ----
  void pushClipboardImageNow(const std::vector<std::uint8_t>& png, bool manual, bool automatic);

  // ---- Outgoing transfers ----
  void submitDraftText();
  // fromDraft: the text is the composer's, which is cleared once a peer took it.
  void pushTextNow(const std::string& text, bool manual, bool automatic, bool fromDraft = false);
  void pickAndSendPhotos();
  void pickAndSendFiles();
  void dropURIsAndSend(const std::vector<std::string>& uris, bool clipboard);
  // keep: with no trusted peer yet, the files wait for the first one (files the program
  // was opened with); otherwise the user is told there is nobody to send to.
  void sendLocalPaths(const std::vector<std::string>& paths, bool clipboard, bool automatic,
                      bool keep = false);
  // Files the program was asked to open (its arguments, a second start): sent to the
  // target, or kept until the first trusted peer connects.
  void openPaths(const std::vector<std::string>& paths);
  void handleSharedItems(const std::vector<platform::SharedItem>& items);
  void flushPendingShares();
  // A batch replaces the one in flight, except that an automatic batch (copied files)
  // never replaces one the user started: it waits for it (the newest such waits).
  void sendOutgoingFilesWithPaths(std::vector<tesspipe::OutgoingFile> files,
                                  std::vector<std::string> paths, bool automatic = false);
  void cancelTransfer();
  // The progress handler, for each report the bus makes.
  void onProgress(const tesspipe::TransferProgress& p);

  // ---- For tests ----
  // Waits (in real time, up to limit) until no background task of the app runs.
  bool waitForTasks(std::chrono::milliseconds limit = std::chrono::seconds(10));
  std::size_t runningTasks() const { return tasks_.running(); }

 private:
  void init();
  void bringUpBus(std::vector<std::string> endpoints);  // on a task
  tesspipe::BusConfig busConfig(const tesspipe::Identity& ident,
                                std::vector<std::string> endpoints);
  void registerExitHandler();
  void log(const std::string& line) const;  // any thread
  // After a write of a stored record: a failure is logged (and for the preferences
  // shown) once per run of failures.
  void saved(const tess::Status& st, bool& failing, bool isPrefs);
  bool prefsUnsaved_ = false;
  bool feedUnsaved_ = false;
  void postToUi(std::function<void(tessApp&)> fn);  // any thread
  std::string randomHex(std::size_t n) const;
  std::int64_t nowUnix() const;
  std::string clockName(const std::string& prefix, const std::string& ext) const;
  // Starts a send's time limit on the UI loop; the completion must call finishSend. With
  // stall, the limit counts from the send's last progress (sendContext::moved).
  std::shared_ptr<sendContext> beginSend(std::chrono::nanoseconds limit, bool stall = false);
  void watchStall(const std::shared_ptr<sendContext>& ctx, std::chrono::nanoseconds limit,
                  std::uint64_t seen, platform::SteadyTime quietSince);
  void finishSend(const std::shared_ptr<sendContext>& ctx);
  // Ends a clipboard push on the UI thread: an echo ends silently; what a peer took is
  // recorded (record gets the label of the peers that took it) and confirmed if the user
  // asked; a refusal is said (settleRefusals); a failure is worded if the user asked.
  void finishClipPush(const std::shared_ptr<sendContext>& ctx,
                      const std::vector<peerResult>& results, bool manual, const sendTarget& target,
                      const std::function<void(const std::string&)>& record);
  // Marks each peer that refused on its chip and says so (always when the user asked,
  // else when the peer's state is new), clears the mark of each that took it, and
  // returns the label of the peers that took it ("" for none).
  std::string settleRefusals(const sendTarget& target, const std::vector<peerResult>& results,
                             bool manual);
  // Ends a batch on the UI thread: the files each peer took enter the feed, refusals
  // and failures are said; nothing after a cancel.
  void finishBatch(const std::vector<peerResult>& results,
                   const std::vector<tesspipe::OutgoingFile>& files,
                   const std::vector<std::string>& paths, const sendTarget& target);
  void flushReceived();
  void waitForAddress(std::string endpoint, std::vector<std::string> hosts, int port);
  void checkDialing(const std::vector<tesspipe::PeerInfo>& list);
  // The trusted peers now, and whether one peer is trusted now, without subscribing.
  std::vector<tesspipe::PeerInfo> trustedNow() const { return trust.trustedNow(); }
  bool trustsNow(const std::string& hex) const { return trust.trustsNow(hex); }
  // Runs send once per peer of target, every peer tried; how it went at each (an empty
  // target gives one result with ErrNoPeers()).
  static std::vector<peerResult> pushToEach(
      const sendTarget& target, const sendContext& ctx,
      const std::function<tess::Status(const tesspipe::NodeID&)>& send);
  // How a send ended, with the context's reason: ErrDeadline() when its limit passed,
  // ErrCanceled() when it was canceled.
  static std::optional<tess::Error> sendError(const sendContext& ctx, const tess::Status& st);

  platform::Platform p_;
  tessAppOptions opt_;
  std::shared_ptr<const locales::LocaleScope> words_;
  bool offline_ = false;
  osKind os_ = osKind::other;
  std::string model_;
  std::string plat_;
  std::shared_ptr<prefsMirror> mirror_;
  std::atomic<bool> notifRequested{false};
  std::string identityDir_;
  std::string tempDir_;

  // The bus's newest peer list (and the LAN addresses beside it) that the UI thread has
  // not taken yet; while one is held, a post that will take it is queued.
  struct peerMailbox {
    struct update {
      std::vector<tesspipe::PeerInfo> peers;
      std::vector<std::string> ips;
    };
    std::mutex mu;
    std::optional<update> latest;
  };
  std::shared_ptr<peerMailbox> peerBox_ = std::make_shared<peerMailbox>();

  // What the bus reported about transfers that the UI thread has not taken yet, in
  // order; while any wait, one post that takes them all is queued, so that a folder's
  // thousand reports cost the UI thread a few turns and one change of the bar each.
  struct transferMailbox {
    struct event {
      enum class kind { progress, file, ended } what;
      tesspipe::PeerInfo peer{};
      tesspipe::TransferProgress progress{};
      tesspipe::ReceivedFile file{};
    };
    std::mutex mu;
    std::vector<event> events;
  };
  std::shared_ptr<transferMailbox> transferBox_ = std::make_shared<transferMailbox>();
  void takeTransferEvents(std::vector<transferMailbox::event> events);
  // The bar after the progress report pr, from the bar cur.
  static progressRef nextBar(const progressRef& cur, const tesspipe::TransferProgress& pr);
  // Records a received file for its run; the bar is the caller's.
  void queueArrival(const tesspipe::PeerInfo& peer, const tesspipe::ReceivedFile& file);
  // Whether the end of the file name received from peer ends the bar cur (and says so).
  bool endsBar(const progressRef& cur, const tesspipe::PeerInfo& peer, const std::string& name);

  mutable std::mutex busMu;
  std::shared_ptr<tesspipe::BusAPI> bus;
  std::unique_ptr<tesspipe::Identity> identity_;  // outlives the bus

  // Set by the destructor before it takes the bus, read by the start task under busMu,
  // so that a bus that starts during the end is stopped by one of the two.
  std::atomic<bool> closing_{false};

  std::mutex transferMu;  // guards the three below
  std::shared_ptr<sendContext> transferCancel;
  bool transferAutomatic_ = false;                    // the batch in flight came from the clipboard
  std::set<std::shared_ptr<sendContext>> liveSends_;  // every send in flight

  std::mutex pendingMu;
  fileBatch pendingFiles;  // shared or opened before a trusted peer was there

  std::optional<fileBatch> waitingAuto_;  // copied files behind the user's batch (UI thread)
  struct arrival {
    tesspipe::PeerInfo peer;
    tesspipe::ReceivedFile file;
  };
  std::vector<arrival> arrivals_;  // received files not yet in the feed (UI thread)
  platform::TimerId arrivalsTimer_ = 0;
  platform::SteadyTime runStart_{};  // the first arrival of the run

  tess::taskGroup tasks_{"app task"};
  reactive::Scope effects_;
  std::uint64_t batchSeq_ = 0;  // numbers the file batches; the newest owns the progress bar
  std::optional<platform::SteadyTime> lastRoam_;  // roamSpaced
  // connectToAddress: endpoints being dialed, with the addresses that count as arrival.
  struct dialWait {
    std::string endpoint;
    std::vector<std::string> hosts;
    int port = 0;
    platform::TimerId timer = 0;
  };
  std::vector<dialWait> dialing_;

  // The app's parts, by concern; each stands on the platform and the signals above.
 public:
  trustDesk trust;          // trusted devices and the questions about the others
  feedShelf shelf;          // the feed, the clip cache and each entry's actions
  clipboardSync clipboard;  // the watcher, the app's own clipboard writes, the user's push
  residency background;     // the lifecycle, keep-awake, the resident service, the lease
};

// The model and the display name of the platform, from what the system reports.
std::pair<std::string, std::string> detectPlatform(const platform::System& system);

// The user-facing text of a send failure; "" for none.
std::string friendlySendError(const locales::LocaleScope& words,
                              const std::optional<tess::Error>& error);

}  // namespace tessivo
