// The event lines: JSON keys in their fixed order, one line each, and peer text that
// cannot act on the terminal showing it.
#include "cli/cli_events.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cli/terminal.hpp"
#include "tess/utf8.hpp"
#include "tesspipe/peertext.hpp"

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
  EXPECT_EQ(f.text(peer(), "\x1b]0;t\x07\u202e\u009b2J\xff"),
            "text from desk\\n: \\x1b]0;t\\x07\\u202e\\u009b2J\\xff");
}

// Whatever a peer put in a string, the escapes leave nothing a terminal acts on, and the
// JSON lines keep their value.
TEST(Terminal, PeerTextCannotActOnTheTerminal) {
  const struct {
    const char* name;
    std::string in;
    std::string want;
  } cases[] = {
      {"plain text and backslashes", "caf\u00e9 C:\\x", "caf\u00e9 C:\\x"},
      {"line breaks and tabs", "a\nb\r\tc", "a\\nb\\r\\tc"},
      {"escape sequences", "\x1b]0;owned\x07\x1b[2K", "\\x1b]0;owned\\x07\\x1b[2K"},
      {"DEL and C1", "\x7f\u0085\u009b31m", "\\x7f\\u0085\\u009b31m"},
      {"bidi and format", "\u202egnp\u2066\u200b\ufeff", "\\u202egnp\\u2066\\u200b\\ufeff"},
      {"past U+FFFF", "\U000e0041", "\\U000e0041"},
      {"invalid UTF-8, a raw C1 byte among it", "a\x9b\xc3", "a\\x9b\\xc3"},
      {"line separators", "a\u2028b", "a\\u2028b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(forTerminal(c.in), c.want);
    const std::string line = eventFormat(true).text(peer(), c.in);
    for (std::size_t i = 0; i < line.size();) {
      const char32_t r = tess::decodeRune(line, i);
      EXPECT_FALSE(tesspipe::IsHiddenRune(r)) << line;
    }
    const auto back = nlohmann::json::parse(line, nullptr, false);
    ASSERT_FALSE(back.is_discarded()) << line;
    if (tess::validUtf8(c.in) == c.in) {
      EXPECT_EQ(back["text"].get<std::string>(), c.in);
    }
  }
}

}  // namespace
}  // namespace tesscli
