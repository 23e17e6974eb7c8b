// A PeerSession is one admitted connection to one peer. It owns the connection and its
// two loops: the write loop (the only writer, control frames first, and between frames
// the pings: RTT, and the end of a silent peer) and the read loop (the only reader,
// dispatching each frame), plus, while it receives files, the hashing and storing threads
// of those streams. Everyone else talks to the peer by putting frames into its two bounded
// queues.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "detail/clock.hpp"
#include "detail/conn.hpp"
#include "detail/send_queues.hpp"
#include "detail/session_stream.hpp"
#include "detail/wire.hpp"
#include "tesspipe/busapi.hpp"
#include "tesspipe/error.hpp"
#include "tesspipe/identity.hpp"
#include "tesspipe/peer.hpp"
#include "tesspipe/timing.hpp"

namespace tesspipe {

namespace detail {
class sendQueues;
struct loopTracker;
struct inboundStream;
struct ackSlot;
class chunkSink;
class chunkPool;
class commitOrder;
class commitPool;
class folderCache;
class streamBudget;
}  // namespace detail

inline constexpr std::size_t CtrlQueueCapacity = 64;
inline constexpr std::size_t DataQueueCapacity = 32;

class PeerSession;

// The bus's hooks into a session; any may be empty and is then skipped (autoAccept and
// trusted empty mean accept, receiveDir empty means ""). They run on the read loop, one
// frame after another, except: what ends a closed file (its last progress, onFileDone or
// onStreamEnded) runs on the commit pool, one file after another in closing order, and
// may overlap the read loop's reports of later files; onClosed runs on whichever thread
// closed the session.
struct sessionCallbacks {
  std::function<std::string()> receiveDir;
  std::function<bool()> autoAccept;
  std::function<bool()> trusted;  // whether this peer's content is accepted at all
  std::function<void()> onRTT;    // the first RTT sample only
  std::function<void(const PeerInfo&, const std::string&)> onClipText;
  std::function<void(const PeerInfo&, const std::vector<std::uint8_t>&)> onClipImg;
  std::function<void(const TransferProgress&)> onProgress;
  std::function<void(const PeerInfo&, const ReceivedFile&)> onFileDone;
  // A file being received ended without a file: its name and why.
  std::function<void(const PeerInfo&, const std::string&, const std::string&)> onStreamEnded;
  std::function<void(PeerSession&)> onClosed;
};

// What the bus knows of a connection before the hello.
struct sessionBase {
  NodeID id;
  std::unique_ptr<Conn> conn;
  bool outbound = false;
  sessionCallbacks cb;
  SessionTiming timing{};
  // What the streams it receives may hold, shared with the node's other sessions; empty:
  // a budget of this session's own, with only the per-session limits.
  std::shared_ptr<detail::streamBudget> budget{};
  // Where its timings are measured and waited for; empty: the steady clock. Sessions
  // that share a budget share a clock, and the connection's deadlines are on it too.
  std::shared_ptr<const detail::sessionClock> clock{};
  // The threads that flush and name its received files, shared likewise; empty: a pool
  // of its own.
  std::shared_ptr<detail::commitPool> commits{};
};

// Creates a session that is not yet started: connected and the last receipt are now, the
// queues are empty. The session lives while anyone holds it or its loops run; dropping the
// last reference to a session that was never started closes its connection silently.
std::shared_ptr<PeerSession> newPeerSession(HelloPayload hello, std::string ip, sessionBase base);

class PeerSession : public std::enable_shared_from_this<PeerSession> {
 public:
  ~PeerSession();
  PeerSession(const PeerSession&) = delete;
  PeerSession& operator=(const PeerSession&) = delete;

  // Fixed at creation; readable from any thread.
  const NodeID id;
  const HelloPayload hello;
  const std::string ip;
  const bool outbound;
  const std::chrono::system_clock::time_point connected;

  // Starts the write and read loops, in this order. False when the system has no thread
  // for one of them: the session is then not running, and the caller must Close it (the
  // loop that did start ends there, and CloseAndWait waits for it). Later calls, and a
  // call after Close, start nothing and tell whether both loops run.
  bool start();

  // The peer as the bus reports it: hello fields, ip, the latest RTT, connected.
  PeerInfo Info() const;

  // Time since the last frame of any type arrived (on the session's clock).
  std::chrono::nanoseconds SinceLastRecv() const;
  // Time since the peer last offered content (clipboard text or a stream, accepted or
  // not), or since the session was made when it never did.
  std::chrono::nanoseconds SinceLastOffer() const;

  // The two ends of its connection, "host:port" each: which connection this is.
  std::string localAddr() const { return conn_->LocalAddr(); }
  std::string remoteAddr() const { return conn_->RemoteAddr(); }

  // Ends the session: fires done, discards the queues, closes the connection, drops the
  // streams being received and wakes their senders, then calls onClosed. Safe from any
  // thread, any number of times; only the first call acts, and it does not wait for the
  // loops to end.
  void Close();
  bool IsClosed() const { return done_.stop_requested(); }

  // Close, then wait until the loops have ended and let go of the session, so that
  // dropping the caller's last reference joins its threads at once (for Stop and exit).
  // From one of the session's own threads (a callback) it only closes. Never call it while
  // holding a lock that onClosed takes: onClosed may be running on a loop at that moment.
  void CloseAndWait();

  // Queue a frame, waiting for room: none once queued, ErrCanceled when ctx is triggered
  // (also with room to spare), ErrClosed when the session closes first. enqueueData is
  // the back-pressure of stream senders; enqueueCtrl jumps ahead of stream data.
  Status enqueueCtrl(std::stop_token ctx, Frame f);
  Status enqueueData(std::stop_token ctx, Frame f);
  // Queue a control frame without waiting (ping, pong, acknowledgement); a full queue
  // drops it. False when dropped.
  bool tryEnqueueCtrl(Frame f);

  // Sends one stream and waits for the peer's acknowledgement: an open frame with the
  // metadata, the content of `reader` in data frames of up to 64 KiB (the data queue is
  // the back-pressure), and a close frame with its SHA-256. `progress` (may be empty)
  // gets the bytes queued so far, at the first chunk, at most every 75 ms after it and
  // when the declared size is reached. None when the peer stored the content; otherwise
  // "tesspipe: peer rejected stream: <its text>" (wrapping ErrPeerPaused when the text
  // says auto-receive is paused, ErrPeerNotTrusted when it says the device is not
  // trusted), ErrClosed when the session ends first,
  // ErrCanceled when ctx is triggered first, or the reader's error. ctx is looked at
  // before every chunk, so a cancelled send reads and queues at most the chunk in hand.
  // A stream given up (reader failure or ctx) takes its frames that still wait back out
  // of the data queue and, unless its open frame was among them, queues an abort, so the
  // peer drops the stream at once; the abort waits for room for timing.AbortRoomWait at
  // most, after which the peer's own idle limit ends the stream.
  Status SendStream(std::stop_token ctx, ByteSource& reader,
                    const std::function<void(std::int64_t)>& progress, StreamKind kind,
                    const std::string& name, std::int64_t size, std::int64_t modUnix,
                    const std::string& mime);

  // SendStream in two halves, so that a sender may have several streams answered at
  // once: BeginStream queues the whole stream (open, data, close) and returns without
  // waiting for the answer; AwaitStream waits for it, and AbandonStream gives it up (as
  // a cancelled SendStream does). Each begun stream is awaited or abandoned exactly once.
  struct OutStream {
    std::uint32_t id = 0;
    std::shared_ptr<detail::ackSlot> slot;
  };
  Result<OutStream> BeginStream(std::stop_token ctx, ByteSource& reader,
                                const std::function<void(std::int64_t)>& progress, StreamKind kind,
                                const std::string& name, std::int64_t size, std::int64_t modUnix,
                                const std::string& mime);
  Status AwaitStream(std::stop_token ctx, OutStream& s);
  void AbandonStream(OutStream& s);

  // Sends clipboard text on the control queue, ahead of stream data, waits until the
  // write loop has written its frame to the connection, then asks the peer whether it
  // took the text (askTaken). Empty text sends nothing (none); text longer than
  // MaxClipTextBytes is refused with "tesspipe: clipboard text too long (<n> bytes, at
  // most 262144)". ErrClosed when the session ends before the frame was written;
  // ErrCanceled when ctx is triggered first (a frame not yet being written is taken
  // back, so nothing is sent).
  Status SendClipText(std::stop_token ctx, const std::string& text);
  // Whether the peer took the clipboard text just written: "tesspipe: peer dropped
  // clipboard text: <its refusal>" wrapping ErrPeerNotTrusted or ErrPeerPaused when it
  // dropped it; none when it took it, and also when no answer came within
  // timing.TakenWait, the session ended or ctx was triggered (the text is out).
  Status askTaken(std::stop_token ctx);

  // Waits until the control frames queued so far were written, the session closed or
  // `until` passed, so that a closing owner does not discard what was just queued.
  void drainCtrl(Deadline until);

  // Queues an acknowledgement for the peer's stream without waiting; dropped when the
  // control queue is full.
  void replyAck(std::uint32_t streamID, bool ok, std::string savedName, std::string error);

  // The last stream ID this side assigned; stream senders increment it, skipping 0.
  std::atomic<std::uint32_t> nextStreamID{0};

 private:
  friend std::shared_ptr<PeerSession> newPeerSession(HelloPayload, std::string, sessionBase);
  PeerSession(HelloPayload hello, std::string ip, sessionBase base);

  void writeLoop();
  // Writes `first` and the frames ready behind it in one go; false when the connection
  // failed (or a frame was over the limit).
  bool writeBatch(detail::sendQueues::item first, std::vector<std::uint8_t>& staged);
  void readLoop();
  void dispatch(Frame f);
  void sendPing();
  void takeRTTSample(std::span<const std::uint8_t> payload);

  // Receiving side of clipboard text and streams (session_stream.cpp). They run on the
  // read loop; they may take mu_ for map operations, never across I/O or a callback.
  void noteOffer();  // the peer offered content now
  void handleClipText(std::vector<std::uint8_t> payload);
  void handleStreamOpen(std::uint32_t streamID, std::vector<std::uint8_t> payload);
  void handleStreamData(std::uint32_t streamID, std::vector<std::uint8_t> payload);
  void handleStreamClose(std::uint32_t streamID, std::vector<std::uint8_t> payload);
  void handleStreamAck(std::uint32_t streamID, std::vector<std::uint8_t> payload);
  void handleStreamAbort(std::uint32_t streamID);
  // Called once by Close after the connection is closed: empties both maps under mu_ (no
  // stream or sender registers afterwards), then aborts the temporary file or buffer of
  // every stream being received and wakes every sender waiting for an acknowledgement
  // with ErrClosed.
  void closeStreams();
  // Takes a received stream out of inStreams_ and the budget; empty when there is none.
  std::shared_ptr<detail::inboundStream> takeStream(std::uint32_t streamID);
  // Ends stream `s`, still received under streamID, and refuses it to the peer with
  // `why`: it gave way to a newcomer (called from any session's read loop) or was idle
  // too long. False when the stream had ended meanwhile.
  bool dropStream(std::uint32_t streamID, const std::shared_ptr<detail::inboundStream>& s,
                  const char* why);
  // Ends every stream that has received nothing for StreamIdleLimit.
  void dropIdleStreams();
  // Checks, flushes and names the file of a closed stream (on the commit pool), then
  // reports the outcome as the `ticket`th file closed.
  void commitFile(std::uint32_t streamID, std::shared_ptr<detail::inboundStream> s,
                  std::vector<std::uint8_t> digest, std::uint64_t ticket);
  // Reports a file stream that ended without a file to onStreamEnded (images: nothing).
  void reportEnded(const detail::inboundStream& s, const std::string& why);
  // Reports the progress of a received file to onProgress.
  void reportIn(const StreamMeta& meta, std::int64_t bytes, std::int64_t total, bool done);
  // Hands the payload of a written data frame back to the senders' pool.
  void recycleChunk(std::vector<std::uint8_t> payload);
  void unwaitStream(const OutStream& s);  // no answer is waited for any more

  const std::shared_ptr<const detail::sessionClock> clock_;
  std::unique_ptr<Conn> conn_;
  const sessionCallbacks cb_;
  const SessionTiming timing_;
  std::unique_ptr<detail::sendQueues> queues_;

  std::atomic<std::int64_t> rttMicros_{0};
  std::atomic<std::int64_t> lastRecvMono_;   // clock_->nanos()
  std::atomic<std::int64_t> lastOfferMono_;  // the same
  std::stop_source done_;
  std::atomic<bool> closing_{false};

  // Guards the maps of streams being received and of senders waiting for an
  // acknowledgement; held for map operations only. Every stream in inStreams_ is counted
  // in budget_ (which has a lock of its own, never held while taking this one).
  std::mutex mu_;
  std::map<std::uint32_t, std::shared_ptr<detail::inboundStream>> inStreams_;
  std::map<std::uint32_t, std::shared_ptr<detail::ackSlot>> ackWait_;
  bool streamsClosed_ = false;  // closeStreams ran: nothing registers any more
  std::shared_ptr<detail::streamBudget> budget_;
  std::unique_ptr<detail::chunkPool> pool_;  // chunk buffers done with, for reuse
  std::unique_ptr<detail::chunkSink> sink_;  // starts the crew that writes received files
  std::shared_ptr<detail::commitPool> commits_;
  std::unique_ptr<detail::commitOrder> order_;    // reports the commits in closing order
  std::unique_ptr<detail::folderCache> folders_;  // where its files go, kept between ticks

  std::shared_ptr<detail::loopTracker> loops_;
  std::jthread writer_, reader_;
};

}  // namespace tesspipe
