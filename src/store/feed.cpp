#include "store/feed.hpp"

#include <algorithm>

#include "store/json_io.hpp"

namespace tessivo {

feedList loadFeed(KeyValueStorage& storage) {
  auto f = readFeed(storage);
  return f ? std::move(*f) : std::nullopt;
}

tess::Result<feedList> readFeed(KeyValueStorage& storage) {
  auto text = storage.read(kFeedKey);
  if (!text) return tess::fail(std::move(text.error()));
  if (!*text) return feedList();
  const auto doc = nlohmann::json::parse(**text, nullptr, false);
  if (!doc.is_array()) return std::nullopt;
  std::vector<feedItem> items;
  items.reserve(doc.size());
  for (const auto& e : doc) {
    if (!e.is_object()) continue;  // carries nothing worth a row
    feedItem it;
    readString(e, "id", it.ID);
    readString(e, "kind", it.Kind);
    readString(e, "direction", it.Direction);
    readString(e, "peerAlias", it.PeerAlias);
    readString(e, "title", it.Title);
    readString(e, "text", it.Text);
    readString(e, "path", it.Path);
    readInt64(e, "size", it.Size);
    readInt64(e, "at", it.At);
    items.push_back(std::move(it));
  }
  return items;
}

std::vector<feedItem> prependFeed(const feedList& current, feedItem item) {
  const std::size_t have = current ? current->size() : 0;
  std::vector<feedItem> out;
  out.reserve(std::min(have + 1, kFeedCap));
  out.push_back(std::move(item));
  if (current) {
    for (std::size_t i = 0; i < have && out.size() < kFeedCap; ++i) out.push_back((*current)[i]);
  }
  return out;
}

std::string encodeFeed(const feedList& feed) {
  if (!feed) return "null";
  auto arr = nlohmann::ordered_json::array();
  for (const feedItem& it : *feed) {
    nlohmann::ordered_json j;
    j["id"] = it.ID;
    j["kind"] = it.Kind;
    j["direction"] = it.Direction;
    j["peerAlias"] = it.PeerAlias;
    j["title"] = it.Title;
    if (!it.Text.empty()) j["text"] = it.Text;
    if (!it.Path.empty()) j["path"] = it.Path;
    if (it.Size != 0) j["size"] = it.Size;
    j["at"] = it.At;
    arr.push_back(std::move(j));
  }
  return dumpJSON(arr);
}

tess::Status saveJSON(KeyValueStorage& storage, std::string_view key, const feedList& feed) {
  return storage.write(key, encodeFeed(feed));
}

}  // namespace tessivo
