// The recent-activity feed: its entries, newest first by insertion, capped at 25 on
// every insertion, stored as one JSON array.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/storage.hpp"

namespace tessivo {

inline constexpr std::string_view kFeedKey = "feed_v2";
inline constexpr std::size_t kFeedCap = 25;

// Fields in the order the JSON writer emits them.
struct feedItem {
  std::string ID{};         // "id": 12 lowercase hex digits
  std::string Kind{};       // "kind": "text", "image" or "file"
  std::string Direction{};  // "direction": "in" or "out"
  std::string PeerAlias{};  // "peerAlias"
  std::string Title{};      // "title"
  std::string Text{};       // "text", left out when empty
  std::string Path{};       // "path", left out when empty
  std::int64_t Size = 0;    // "size", left out when 0
  std::int64_t At = 0;      // "at": Unix seconds

  friend bool operator==(const feedItem&, const feedItem&) = default;
};

// The feed as the application holds it. Nothing until a list was stored or an entry
// inserted: a feed that was never filled is written back as null.
using feedList = std::optional<std::vector<feedItem>>;

// Reads every stored entry (the 25-entry cap applies on write, not here). Missing or
// malformed JSON yields an empty list, and a mistyped field is left zero without
// losing its neighbours. An unreadable record is an error, and the caller must keep
// its hands off it for the run so the user's feed survives.
tess::Result<feedList> readFeed(KeyValueStorage& storage);

// readFeed, with no list for a record that cannot be read.
feedList loadFeed(KeyValueStorage& storage);

// item first, then the current entries until the list holds kFeedCap.
std::vector<feedItem> prependFeed(const feedList& current, feedItem item);

// The feed as JSON text: an array, or null for a feed that was never filled.
std::string encodeFeed(const feedList& feed);

// Writes feed under key. A failure leaves the stored record as it was; the caller says
// so (the next change writes the whole record again).
[[nodiscard]] tess::Status saveJSON(KeyValueStorage& storage, std::string_view key,
                                    const feedList& feed);

}  // namespace tessivo
