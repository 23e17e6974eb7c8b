#include "detail/radar_socket.hpp"

#include <algorithm>

namespace tesspipe::detail {

Status waitProbe(std::chrono::steady_clock::time_point deadline, std::stop_token ctx,
                 const std::function<Result<bool>(std::chrono::milliseconds)>& slice) {
  constexpr auto kSlice = std::chrono::milliseconds(20);
  for (;;) {
    if (ctx.stop_requested()) return fail("tesspipe: probe cancelled");
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left <= std::chrono::milliseconds(0)) return fail("tesspipe: probe timed out");
    auto done = slice(std::min(left, kSlice));
    if (!done) return fail(done.error());
    if (*done) return {};
  }
}

}  // namespace tesspipe::detail
