// The sending operations over a list of target sessions, apart from how the bus finds
// them, so that order, totals and failures are tested against recording fakes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "detail/session_stream.hpp"
#include "tesspipe/busapi.hpp"

namespace tesspipe::detail {

// What the sending operations need of one session.
class sendTarget {
 public:
  virtual ~sendTarget() = default;
  virtual std::string alias() const = 0;
  virtual Status clipText(std::stop_token ctx, const std::string& text) = 0;
  // One stream; progress gets the bytes of this stream queued so far.
  virtual Status stream(std::stop_token ctx, ByteSource& src,
                        const std::function<void(std::int64_t)>& progress, StreamKind kind,
                        const std::string& name, std::int64_t size, std::int64_t modUnix,
                        const std::string& mime) = 0;

  // A stream queued whole whose answer is still to come.
  class pending {
   public:
    virtual ~pending() = default;
    virtual Status await(std::stop_token ctx) = 0;
    virtual void abandon() = 0;  // tells the peer to drop it
  };
  // Queues a whole stream and returns before its answer, so that several may be answered
  // at once; by default the stream is sent and answered in the call.
  virtual Result<std::unique_ptr<pending>> begin(std::stop_token ctx, ByteSource& src,
                                                 const std::function<void(std::int64_t)>& progress,
                                                 StreamKind kind, const std::string& name,
                                                 std::int64_t size, std::int64_t modUnix,
                                                 const std::string& mime);
};

// How many files a send keeps waiting for their answers at once, and how many bytes:
// small files then cost no round trip each, and the peer's places for streams (64 per
// session) are never all taken by one send.
inline constexpr std::size_t kFilesInFlight = 16;
inline constexpr std::int64_t kBytesInFlight = std::int64_t{4} << 20;

using sendTargets = std::vector<std::shared_ptr<sendTarget>>;

// Clipboard text to every target in turn; all are tried, the first error is returned.
Status pushTextTo(const sendTargets& targets, std::stop_token ctx, const std::string& text);

// A PNG as a clipboard image stream to every target in turn, like pushTextTo.
Status pushImageTo(const sendTargets& targets, std::stop_token ctx,
                   std::span<const std::uint8_t> png);

// Every file to every target, target by target and file by file in list order, up to
// kFilesInFlight files (kBytesInFlight bytes) awaiting their answers at once; the first
// failure ends the whole send and gives up the files still in flight. progress gets
// (bytes so far, grand total), onProgress a per-file report, in file order.
Status sendFilesTo(const sendTargets& targets, std::stop_token ctx,
                   const std::vector<OutgoingFile>& files,
                   const std::function<void(std::int64_t, std::int64_t)>& progress,
                   const std::function<void(const TransferProgress&)>& onProgress);

}  // namespace tesspipe::detail
