// The JSON event lines: keys in their fixed order, one line each.
#include "cli/cli_events.hpp"

#include <gtest/gtest.h>

namespace tesscli {
namespace {

tesspipe::PeerInfo peer() {
  tesspipe::PeerInfo p;
  p.ID.Bytes[15] = 1;
  p.Alias = "desk\n";
  p.Model = "m";
  p.Platform = "linux";
  p.IP = "10.0.0.2";
  p.ListenPort = 53319;
  p.RTT = std::chrono::microseconds(1500);
  return p;
}

TEST(Events, JsonLinesHaveTheirKeysInOrder) {
  const eventFormat f(true);
  const std::string id = "00000000000000000000000000000001";
  EXPECT_EQ(f.ready(peer().ID, 4000), R"({"event":"ready","id":")" + id + R"(","port":4000})");
  EXPECT_EQ(
      f.peers({peer()}),
      R"({"event":"peers","peers":[{"id":")" + id +
          R"(","alias":"desk\n","model":"m","platform":"linux","ip":"10.0.0.2","port":53319,"rttMicros":1500}]})");
  EXPECT_EQ(f.peers({}), R"({"event":"peers","peers":[]})");
  EXPECT_EQ(f.text(peer(), "hi\x01"),
            R"({"event":"text","from":")" + id + R"(","alias":"desk\n","text":"hi\u0001"})");
  EXPECT_EQ(f.image(peer(), 12, "/r/clipboard.png"),
            R"({"event":"image","from":")" + id +
                R"(","alias":"desk\n","bytes":12,"path":"/r/clipboard.png"})");
  EXPECT_EQ(
      f.file(peer(), {.Name = "a/b.txt",
                      .Path = "/r/a/b.txt",
                      .Relative = "a/b.txt",
                      .Size = 3,
                      .MIME = "text/plain",
                      .Clipboard = true}),
      R"({"event":"file","from":")" + id +
          R"(","alias":"desk\n","name":"a/b.txt","path":"/r/a/b.txt","relative":"a/b.txt","size":3,"mime":"text/plain","clipboard":true})");
  EXPECT_EQ(
      f.progress({.PeerAlias = "desk",
                  .FileName = "x",
                  .Direction = "out",
                  .Bytes = 1,
                  .Total = 2,
                  .Done = false}),
      R"({"event":"progress","alias":"desk","file":"x","direction":"out","bytes":1,"total":2,"done":false})");
  EXPECT_EQ(f.text(peer(), "bad \xff utf8").find('\n'), std::string::npos);
}

TEST(Events, HumanLinesStayOnOneLine) {
  const eventFormat f(false);
  EXPECT_EQ(f.text(peer(), "two\nlines"), "text from desk\\n: two\\nlines");
}

}  // namespace
}  // namespace tesscli
