// tessivo-cli nodes as processes on loopback, discovery off: a serving node receives
// text and a folder from the sending commands, a refusing node makes them fail, and
// serve stops cleanly on SIGTERM.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

struct Run {
  int code;
  std::string out;
};

Run cli(std::vector<std::string> args) {
  args.insert(args.begin(), TESSIVO_CLI);
  tesstest::ChildProcess p(args);
  p.closeStdin();
  p.waitFor("\x01never", 30s);
  return {p.wait(), p.output()};
}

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

std::vector<std::string> sender(const fs::path& dir, const server& s,
                                std::vector<std::string> cmd) {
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
  args.insert(args.end(), cmd.begin(), cmd.end());
  return args;
}

TEST(CliNode, TextAndAFolderArriveAsEvents) {
  tesstest::TempDir tmp;
  server srv(tmp / "srv");
  ASSERT_FALSE(srv.port.empty()) << srv.proc->output();

  auto text = cli(sender(tmp.path(), srv, {"send-text", "--to", srv.id, "hi \"there\""}));
  EXPECT_EQ(text.code, 0) << text.out;
  EXPECT_TRUE(srv.proc->waitFor(R"("event":"text","from":")", 5s));
  EXPECT_NE(srv.proc->output().find(R"(,"alias":"snd","text":"hi \"there\""})"), std::string::npos)
      << srv.proc->output();

  fs::create_directories(tmp / "out" / "album" / "nested");
  std::ofstream(tmp / "out" / "album" / "a.txt") << "one";
  std::ofstream(tmp / "out" / "album" / ".hidden") << "secret";
  std::ofstream(tmp / "out" / "album" / "nested" / "b.txt") << "two";
  auto sent = cli(sender(tmp.path(), srv, {"send", (tmp / "out" / "album").string(), "--json"}));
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

TEST(CliNode, FailuresExitWithOne) {
  tesstest::TempDir tmp;
  server refusing(tmp / "srv", {"--no-accept"});
  ASSERT_FALSE(refusing.port.empty());
  std::ofstream(tmp / "f.txt") << "x";

  auto refused = cli(sender(tmp.path(), refusing, {"send", (tmp / "f.txt").string()}));
  EXPECT_EQ(refused.code, 1);
  EXPECT_NE(refused.out.find("auto-receive paused"), std::string::npos) << refused.out;

  auto other = cli(sender(tmp.path(), refusing,
                          {"send-text", "x", "--to", std::string(32, 'f'), "--wait", "0.5"}));
  EXPECT_EQ(other.code, 1);
  EXPECT_NE(other.out.find("not connected within"), std::string::npos) << other.out;

  // Not a PNG: refused before anything is sent.
  auto notPNG = cli(sender(tmp.path(), refusing, {"send-image", (tmp / "f.txt").string()}));
  EXPECT_EQ(notPNG.code, 1);
  EXPECT_NE(notPNG.out.find("f.txt: not a PNG image"), std::string::npos) << notPNG.out;

  auto alone = cli({"peers", "--no-discovery", "--listen", "127.0.0.1:0", "--identity",
                    (tmp / "alone").string(), "--wait", "0.2", "--json"});
  EXPECT_EQ(alone.code, 1);
  EXPECT_EQ(alone.out, "{\"event\":\"peers\",\"peers\":[]}\n")
      << "the list, once, and nothing else";

  refusing.proc->signal(SIGINT);
  EXPECT_EQ(refusing.proc->wait(), 0);
}

}  // namespace
