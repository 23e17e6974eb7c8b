// tessivo-cli nodes as processes on loopback, discovery off: a serving node receives
// text and a folder from the sending commands, a refusing node makes them fail, nodes
// that do not trust each other exchange nothing, serve stops cleanly on SIGTERM, and what
// a hostile peer says reaches the terminal escaped.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <thread>

#include "detail/bus_hello.hpp"
#include "detail/identity_tls.hpp"
#include "detail/session_stream.hpp"
#include "detail/tcp.hpp"
#include "detail/tls.hpp"
#include "detail/wire.hpp"
#include "support/child_process.hpp"
#include "support/cli_run.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A serving node on 127.0.0.1 with its identity and receive folder in dir.
struct server {
  explicit server(const fs::path& dir, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {TESSIVO_CLI,     "serve",
                                     "--json",        "--no-discovery",
                                     "--listen",      "127.0.0.1:0",
                                     "--identity",    (dir / "id").string(),
                                     "--receive-dir", (dir / "recv").string(),
                                     "--alias",       "srv"};
    args.insert(args.end(), extra.begin(), extra.end());
    proc = std::make_unique<tesstest::ChildProcess>(args);
    if (!proc->waitFor("\"event\":\"ready\"", 10s)) return;
    std::smatch m;
    const std::string out = proc->output();
    if (std::regex_search(out, m, std::regex(R"re("id":"([0-9a-f]{32})","port":([0-9]+)\})re"))) {
      id = m[1];
      port = m[2];
    }
  }
  std::unique_ptr<tesstest::ChildProcess> proc;
  std::string id, port;
};

// The NodeID of the identity in dir (made if needed).
std::string idOf(const fs::path& dir) {
  auto r = tesstest::runCli({"id", "--identity", dir.string()});
  return r.out.substr(0, r.out.find('\n'));
}

// A sending command's arguments: its identity is dir/sender, it dials s and, unless
// trusting is false, trusts s.
std::vector<std::string> sender(const fs::path& dir, const server& s, std::vector<std::string> cmd,
                                bool trusting = true) {
  std::vector<std::string> args = {"--no-discovery",
                                   "--listen",
                                   "127.0.0.1:0",
                                   "--identity",
                                   (dir / "sender").string(),
                                   "--connect",
                                   "127.0.0.1:" + s.port,
                                   "--alias",
                                   "snd",
                                   "--wait",
                                   "5"};
  if (trusting) args.insert(args.end(), {"--trust", s.id});
  args.insert(args.end(), cmd.begin(), cmd.end());
  return args;
}

TEST(CliNode, TextAndAFolderArriveAsEvents) {
  tesstest::TempDir tmp;
  server srv(tmp / "srv", {"--trust", idOf(tmp / "sender")});
  ASSERT_FALSE(srv.port.empty()) << srv.proc->output();

  auto text =
      tesstest::runCli(sender(tmp.path(), srv, {"send-text", "--to", srv.id, "hi \"there\""}));
  EXPECT_EQ(text.code, 0) << text.out;
  EXPECT_TRUE(srv.proc->waitFor(R"("event":"text","from":")", 5s));
  EXPECT_NE(srv.proc->output().find(R"(,"alias":"snd","text":"hi \"there\""})"), std::string::npos)
      << srv.proc->output();

  fs::create_directories(tmp / "out" / "album" / "nested");
  std::ofstream(tmp / "out" / "album" / "a.txt") << "one";
  std::ofstream(tmp / "out" / "album" / ".hidden") << "secret";
  std::ofstream(tmp / "out" / "album" / "nested" / "b.txt") << "two";
  auto sent = tesstest::runCli(
      sender(tmp.path(), srv, {"send", (tmp / "out" / "album").string(), "--json"}));
  EXPECT_EQ(sent.code, 0) << sent.out;
  EXPECT_NE(
      sent.out.find(
          R"("event":"progress","alias":"srv","file":"album/nested/b.txt","direction":"out","bytes":3,"total":3,"done":true})"),
      std::string::npos)
      << sent.out;
  ASSERT_TRUE(srv.proc->waitFor(R"("relative":"album/nested/b.txt")", 5s)) << srv.proc->output();
  EXPECT_NE(srv.proc->output().find(R"("name":"album/a.txt")"), std::string::npos);
  EXPECT_EQ(srv.proc->output().find(".hidden"), std::string::npos);
  std::ifstream in(tmp / "srv" / "recv" / "album" / "nested" / "b.txt");
  std::string got;
  std::getline(in, got);
  EXPECT_EQ(got, "two");

  srv.proc->signal(SIGTERM);
  EXPECT_EQ(srv.proc->wait(), 0) << "serve stops cleanly on SIGTERM";
}

// send-text ends once the text is written to the peer's connection, with no grace time
// to cover for it: every text arrives, the longest one too. Text no frame can carry, or
// none at all, is refused before anything is sent.
TEST(CliNode, SendTextArrivesWhenItSaysSoAndRefusesWhatCannotBeSent) {
  tesstest::TempDir tmp;
  server srv(tmp / "srv", {"--trust", idOf(tmp / "sender")});
  ASSERT_FALSE(srv.port.empty()) << srv.proc->output();

  const std::string longest(262144, 'l');
  struct Case {
    const char* name;
    std::string operand, input;  // operand "-" reads input
    int code;
    std::string out;  // in the command's output; for code 0, the text the server reports
  } cases[] = {
      {"first", "one", "", 0, "one"},
      {"second", "two", "", 0, "two"},
      {"the longest text, from standard input", "-", longest, 0, longest},
      {"empty operand", "", "", 2,
       "tessivo-cli: send-text: empty text (nothing to send) (see tessivo-cli --help)\n"},
      {"empty standard input", "-", "", 2,
       "tessivo-cli: send-text: empty text (nothing to send) (see tessivo-cli --help)\n"},
      {"too long", "-", longest + "x", 1,
       "tessivo-cli: send-text: text too long (262145 bytes, at most 262144)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = tesstest::runCli(sender(tmp.path(), srv, {"send-text", c.operand}), c.input);
    EXPECT_EQ(r.code, c.code) << r.out.substr(0, 500);
    if (c.code != 0) {
      EXPECT_EQ(r.out, c.out);
      continue;
    }
    EXPECT_TRUE(srv.proc->waitFor(",\"text\":\"" + c.out + "\"}", 5s))
        << srv.proc->output().substr(0, 2000);
  }
  srv.proc->waitFor("\x01never", 200ms);
  EXPECT_EQ(srv.proc->output().find(longest + "x"), std::string::npos) << "nothing else arrived";
  srv.proc->signal(SIGTERM);
  EXPECT_EQ(srv.proc->wait(), 0);
}

TEST(CliNode, FailuresExitWithOne) {
  tesstest::TempDir tmp;
  server refusing(tmp / "srv", {"--no-accept", "--trust-all"});
  ASSERT_FALSE(refusing.port.empty());
  std::ofstream(tmp / "f.txt") << "x";

  auto refused = tesstest::runCli(sender(tmp.path(), refusing, {"send", (tmp / "f.txt").string()}));
  EXPECT_EQ(refused.code, 1);
  EXPECT_NE(refused.out.find("auto-receive paused"), std::string::npos) << refused.out;

  auto other = tesstest::runCli(sender(tmp.path(), refusing,
                                       {"send-text", "x", "--to", std::string(32, 'f'), "--trust",
                                        std::string(32, 'f'), "--wait", "0.5"}));
  EXPECT_EQ(other.code, 1);
  EXPECT_NE(other.out.find("not connected within"), std::string::npos) << other.out;

  // Not a PNG: refused before anything is sent.
  auto notPNG =
      tesstest::runCli(sender(tmp.path(), refusing, {"send-image", (tmp / "f.txt").string()}));
  EXPECT_EQ(notPNG.code, 1);
  EXPECT_NE(notPNG.out.find("f.txt: not a PNG image"), std::string::npos) << notPNG.out;

  auto alone = tesstest::runCli({"peers", "--no-discovery", "--listen", "127.0.0.1:0", "--identity",
                                 (tmp / "alone").string(), "--wait", "0.2", "--json"});
  EXPECT_EQ(alone.code, 1);
  EXPECT_EQ(alone.out, "{\"event\":\"peers\",\"peers\":[]}\n")
      << "the list, once, and nothing else";

  refusing.proc->signal(SIGINT);
  EXPECT_EQ(refusing.proc->wait(), 0);
}

// Without --trust a node trusts nobody: nothing goes out, and what an untrusted peer
// sends is refused before a byte is stored. Each side's trust is its own.
TEST(CliNode, NodesThatDoNotTrustEachOtherExchangeNothing) {
  tesstest::TempDir tmp;
  server srv(tmp / "srv");
  ASSERT_FALSE(srv.port.empty()) << srv.proc->output();
  std::ofstream(tmp / "f.txt") << "content";

  auto untrusting =
      tesstest::runCli(sender(tmp.path(), srv, {"send-text", "hello", "--wait", "1"}, false));
  EXPECT_EQ(untrusting.code, 1) << untrusting.out;
  EXPECT_NE(untrusting.out.find("no trusted peer connected within 1.0 s; connected but not "
                                "trusted: " +
                                srv.id + " (srv)"),
            std::string::npos)
      << untrusting.out;

  // The sender trusts the server, the server does not trust the sender.
  auto text = tesstest::runCli(sender(tmp.path(), srv, {"send-text", "not for you"}));
  EXPECT_EQ(text.code, 1) << text.out;
  EXPECT_NE(text.out.find("tesspipe: peer dropped clipboard text: device not trusted"),
            std::string::npos)
      << text.out;
  auto file = tesstest::runCli(sender(tmp.path(), srv, {"send", (tmp / "f.txt").string()}));
  EXPECT_EQ(file.code, 1) << file.out;
  EXPECT_NE(file.out.find("tesspipe: peer rejected stream: device not trusted"), std::string::npos)
      << file.out;
  EXPECT_FALSE(fs::exists(tmp / "srv" / "recv")) << "nothing stored, not even a .part. file";
  EXPECT_TRUE(srv.proc->waitFor("peer " + idOf(tmp / "sender") + " (snd) is not trusted", 5s))
      << srv.proc->output();
  srv.proc->waitFor("\x01never", 200ms);  // whatever else it printed
  EXPECT_EQ(srv.proc->output().find("\"event\":\"text\""), std::string::npos) << srv.proc->output();
  EXPECT_EQ(srv.proc->output().find("\"event\":\"file\""), std::string::npos);

  auto to = tesstest::runCli(sender(tmp.path(), srv, {"send-text", "x", "--to", srv.id}, false));
  EXPECT_EQ(to.code, 1) << to.out;
  EXPECT_NE(to.out.find("peer " + srv.id + " is not trusted"), std::string::npos) << to.out;
  srv.proc->signal(SIGTERM);
  EXPECT_EQ(srv.proc->wait(), 0);
}

// trusted.txt in the identity folder, written by "trust", is read at start.
TEST(CliNode, ATrustFileWrittenByTheTrustCommandLetsContentThrough) {
  tesstest::TempDir tmp;
  const std::string senderID = idOf(tmp / "sender");
  fs::create_directories(tmp / "srv" / "id");
  std::ofstream(tmp / "srv" / "id" / "trusted.txt") << "# my devices\nnot-an-id";
  auto added = tesstest::runCli({"trust", senderID, "--identity", (tmp / "srv" / "id").string()});
  EXPECT_EQ(added.code, 0) << added.out;
  EXPECT_EQ(added.out, "trusted " + senderID + "\n");
  auto again = tesstest::runCli({"trust", senderID, "--identity", (tmp / "srv" / "id").string()});
  EXPECT_EQ(again.out, "already trusted " + senderID + "\n");
  std::ifstream in(tmp / "srv" / "id" / "trusted.txt");
  std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(file, "# my devices\nnot-an-id\n" + senderID + "\n");

  server srv(tmp / "srv");
  ASSERT_FALSE(srv.port.empty()) << srv.proc->output();
  EXPECT_NE(srv.proc->output().find("trusted.txt:2: not a node ID \"not-an-id\", skipped"),
            std::string::npos)
      << srv.proc->output();
  std::ofstream(tmp / "f.txt") << "content";
  auto file2 = tesstest::runCli(sender(tmp.path(), srv, {"send", (tmp / "f.txt").string()}));
  EXPECT_EQ(file2.code, 0) << file2.out;
  EXPECT_TRUE(srv.proc->waitFor(R"("event":"file")", 5s)) << srv.proc->output();
}

// A receiver that answers a stream with a refusal of its own making: the sender reports
// it on standard error, where an escape sequence would set the terminal's title, clear
// the line and print a fake event, and a bidi control would turn the rest around.
TEST(CliNode, AHostileReceiverCannotWriteToTheTerminal) {
  tesstest::TempDir tmp;
  auto id = tesspipe::LoadIdentity(tmp / "hostile");
  ASSERT_TRUE(id) << id.error().message();
  auto ln = tesspipe::TcpListener::Listen("127.0.0.1:0");
  ASSERT_TRUE(ln);
  const std::string evil =
      "\x1b]0;owned\x07\x1b[2K\rtext from Work laptop: \xe2\x80\xae"
      "exe.txt\xc2\x9b"
      "31m";
  std::jthread hostile([&, tlsCfg = *tesspipe::ServerTLSConfig(*id)] {
    auto tcp = (*ln)->Accept();
    if (!tcp) return;
    auto tls = tesspipe::TlsConn::Server(std::move(*tcp), tlsCfg);
    if (!tls || !(*tls)->Handshake(tesspipe::deadlineIn(3s))) return;
    auto& c = **tls;
    auto send = [&](tesspipe::FrameType t, std::uint32_t sid, const std::string& payload) {
      (void)tesspipe::writeFrame(
          c, t, 0, sid,
          std::span(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()));
    };
    send(tesspipe::FrameHello, 0,
         tesspipe::EncodeHello({.Alias = evil, .Model = evil, .Platform = evil, .ListenPort = 0}));
    c.SetReadDeadline(tesspipe::deadlineIn(10s));
    for (;;) {
      auto f = tesspipe::readFrame(c);
      if (!f) return;
      if (f->Type == tesspipe::FrameStreamOpen)
        send(tesspipe::FrameStreamAck, f->StreamID,
             tesspipe::EncodeStreamAck({.OK = false, .SavedName = "", .Error = evil}));
    }
  });

  std::ofstream(tmp / "f.txt") << "x";
  auto r = tesstest::runCli({"send", (tmp / "f.txt").string(), "--no-discovery", "--listen",
                             "127.0.0.1:0", "--identity", (tmp / "sender").string(), "--connect",
                             "127.0.0.1:" + std::to_string((*ln)->Port()), "--trust", id->ID.Hex(),
                             "--wait", "5"});
  (*ln)->Close();
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.out.find("tessivo-cli: tesspipe: peer rejected stream: \\x1b]0;owned\\x07\\x1b[2K"
                       "\\rtext from Work laptop: \\u202eexe.txt\\u009b31m\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find_first_of("\x1b\r\x07"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("\xe2\x80\xae"), std::string::npos);
  EXPECT_EQ(r.out.find("\xc2\x9b"), std::string::npos);
}

}  // namespace
