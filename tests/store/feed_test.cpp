// The feed: the cap on insertion, loading whole, the never-filled feed written as null,
// and the JSON form of an entry.
#include "store/feed.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using tessivo::feedItem;
using tessivo::feedList;

// ID and At both vary with n, so entries made from different numbers never compare equal.
feedItem entry(int n) {
  return {.ID = "id" + std::to_string(n),
          .Kind = "text",
          .Direction = "in",
          .PeerAlias = "Mac",
          .Title = "t",
          .Text = "x",
          .Path = "",
          .Size = 0,
          .At = 1000 + n};
}

// Builds the stored text directly, since going through prependFeed would cap it at 25. Each entry
// is encoded as a one-element list, "[{...}]", then loses its first and last character so that the
// objects can be joined with commas. Entry 0 comes first, and n = 0 gives "[]".
std::string storedList(int n) {
  std::string s = "[";
  for (int i = 0; i < n; ++i) {
    if (i) s += ',';
    s += tessivo::encodeFeed(std::vector<feedItem>{entry(i)}).substr(1);
    s.pop_back();
  }
  return s + "]";
}

TEST(Feed, InsertionsKeepTheNewest25) {
  feedList feed;
  // The first pass hands over a feedList that holds no list, which insertion must accept like an
  // empty one.
  for (int i = 0; i < 30; ++i) feed = tessivo::prependFeed(feed, entry(i));
  ASSERT_EQ(feed->size(), 25u);
  for (std::size_t k = 0; k < feed->size(); ++k) {
    // Newest first: index 0 is id29 and index 24 is id5, so id0 to id4 have dropped off the end.
    EXPECT_EQ((*feed)[k].ID, "id" + std::to_string(29 - k));
  }
}

TEST(Feed, LongStoredListLoadsWholeAndIsCutAtNextInsertion) {
  tessivo::MemoryStorage st;
  st.values["feed_v2"] = storedList(40);
  const feedList loaded = tessivo::loadFeed(st);
  ASSERT_TRUE(loaded);
  ASSERT_EQ(loaded->size(), 40u);
  EXPECT_EQ(loaded->front(), entry(0));
  EXPECT_EQ(loaded->back(), entry(39));
  const auto next = tessivo::prependFeed(loaded, entry(99));
  ASSERT_EQ(next.size(), 25u);
  EXPECT_EQ(next[0].ID, "id99");
  // id99 takes index 0 and the old entries move down by one, so id0 to id23 fill indexes 1 to 24,
  // and id24 to id39 are cut.
  EXPECT_EQ(next[24].ID, "id23");
}

TEST(Feed, NothingStoredUsable) {
  struct Case {
    const char* name;
    std::optional<std::string> stored;
  };
  const Case cases[] = {
      {"absent", std::nullopt}, {"null", "null"}, {"not JSON", "[{\"id\":"}, {"an object", "{}"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tessivo::MemoryStorage st;
    // The absent case leaves the key out altogether, which differs from storing the text "null".
    if (c.stored) st.values["feed_v2"] = *c.stored;
    const feedList feed = tessivo::loadFeed(st);
    EXPECT_FALSE(feed);
    // Written back as null until something is inserted.
    ASSERT_TRUE(tessivo::saveJSON(st, tessivo::kFeedKey, feed));
    EXPECT_EQ(st.values.at("feed_v2"), "null");
  }
  tessivo::MemoryStorage st;
  st.values["feed_v2"] = "[]";
  const feedList empty = tessivo::loadFeed(st);
  // A stored empty list is a list that holds nothing, not a missing one, so it encodes as "[]" and
  // not as null.
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  EXPECT_EQ(tessivo::encodeFeed(empty), "[]");
}

TEST(Feed, EntryJSON) {
  // The size is above what 32 bits can hold, so a narrower type on the way would change it.
  const feedItem full{.ID = "0123456789ab",
                      .Kind = "file",
                      .Direction = "out",
                      .PeerAlias = "All (2)",
                      .Title = "a.pdf",
                      .Text = "",
                      .Path = "/home/u/a.pdf",
                      .Size = 5000000000,
                      .At = 1700000000};
  // Empty text and path and a zero size are left out of the JSON, but a zero "at" is still
  // written.
  const feedItem bare{.ID = "ba",
                      .Kind = "text",
                      .Direction = "in",
                      .PeerAlias = "Mac",
                      .Title = "hi",
                      .Text = "",
                      .Path = "",
                      .Size = 0,
                      .At = 0};
  EXPECT_EQ(
      tessivo::encodeFeed(std::vector{full, bare}),
      R"j([{"id":"0123456789ab","kind":"file","direction":"out","peerAlias":"All (2)","title":"a.pdf",)j"
      R"j("path":"/home/u/a.pdf","size":5000000000,"at":1700000000},)j"
      R"j({"id":"ba","kind":"text","direction":"in","peerAlias":"Mac","title":"hi","at":0}])j");

  tessivo::MemoryStorage st;
  st.values["feed_v2"] = tessivo::encodeFeed(std::vector{full, bare});
  // The omitted fields must load as empty or zero for the lists to compare equal.
  EXPECT_EQ(tessivo::loadFeed(st), (feedList{std::vector{full, bare}}));

  // A field of the wrong type keeps its zero value; the rest of the entry and the list load.
  st.values["feed_v2"] =
      R"([{"id":"a","kind":5,"size":1.5,"at":"now","title":"t"},7,{"id":"b","size":-3,"at":18446744073709551615}])";
  const feedList mixed = tessivo::loadFeed(st);
  ASSERT_TRUE(mixed);
  // Three elements are stored, but the bare 7 is no object and is skipped. In the second entry the
  // negative size is kept, while "at", too large for a signed 64-bit integer, stays 0 instead of
  // wrapping to -1.
  ASSERT_EQ(mixed->size(), 2u);
  EXPECT_EQ((*mixed)[0], (feedItem{.ID = "a", .Title = "t"}));
  EXPECT_EQ((*mixed)[1], (feedItem{.ID = "b", .Size = -3}));
}

}  // namespace
