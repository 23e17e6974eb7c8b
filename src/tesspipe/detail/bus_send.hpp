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
};

using sendTargets = std::vector<std::shared_ptr<sendTarget>>;

// Clipboard text to every target in turn; all are tried, the first error is returned.
Status pushTextTo(const sendTargets& targets, std::stop_token ctx, const std::string& text);

// A PNG as a clipboard image stream to every target in turn, like pushTextTo.
Status pushImageTo(const sendTargets& targets, std::stop_token ctx,
                   std::span<const std::uint8_t> png);

// Every file to every target, target by target and file by file in list order; the
// first failure ends the whole send. progress gets (bytes so far, grand total), onProgress
// a per-file report.
Status sendFilesTo(const sendTargets& targets, std::stop_token ctx,
                   const std::vector<OutgoingFile>& files,
                   const std::function<void(std::int64_t, std::int64_t)>& progress,
                   const std::function<void(const TransferProgress&)>& onProgress);

}  // namespace tesspipe::detail
