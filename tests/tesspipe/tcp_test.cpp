/*
 * Exercises the address helpers and the plain TCP layer over loopback sockets: listening, dialing,
 * deadlines, closing and cancelling. Listeners bind port 0 and the tests read the real port back
 * from Port(). Where both ends are needed, Accept blocks in a std::async thread while the test
 * thread dials. Failures are mostly told apart by comparing the error with a fixed value such as
 * ErrClosed or ErrDeadline, because callers need to know why a call stopped, not just that it did.
 */
#include "detail/tcp.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "support/tls_pair.hpp"

namespace {

using namespace std::chrono_literals;
using tesspipe::ErrClosed;
using tesspipe::ErrDeadline;

TEST(HostPort, SplitAndJoin) {
  // The ports sit on both sides of the limits: 0 and 65535 pass, 65536 and -1 fail. A host that
  // contains colons needs brackets, so "::1:80" is refused, since its last colon could belong to
  // the address.
  struct Case {
    const char* in;
    bool ok;
    const char* host;
    int port;
  } cases[] = {
      {"127.0.0.1:53319", true, "127.0.0.1", 53319},
      {"[::1]:80", true, "::1", 80},
      {":0", true, "", 0},
      {"host:65535", true, "host", 65535},
      {"host", false, "", 0},
      {"host:65536", false, "", 0},
      {"host:-1", false, "", 0},
      {"::1:80", false, "", 0},
      {"[::1:80", false, "", 0},
      {"host:8x", false, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto r = tesspipe::splitHostPort(c.in);
    ASSERT_EQ(r.has_value(), c.ok);
    // A refused input leaves r without a value, so host and port must not be read.
    if (!c.ok) continue;
    EXPECT_EQ(r->first, c.host);
    EXPECT_EQ(r->second, c.port);
  }
  // Brackets go only around a host with colons, which keeps the result splittable again.
  EXPECT_EQ(tesspipe::joinHostPort("::1", 5), "[::1]:5");
  EXPECT_EQ(tesspipe::joinHostPort("10.0.0.1", 5), "10.0.0.1:5");
}

TEST(Tcp, AddressesAndLocalBind) {
  auto ln = tesspipe::TcpListener::Listen("127.0.0.1:0");
  ASSERT_TRUE(ln);
  ASSERT_GT((*ln)->Port(), 0);
  auto acc = std::async(std::launch::async, [&] { return (*ln)->Accept(); });
  // The last argument binds the dialing socket to 127.0.0.2. That differs from the listener's
  // address, so the accepted side can prove that the bind took effect.
  auto d = tesspipe::DialTCP(tesspipe::joinHostPort("127.0.0.1", (*ln)->Port()), 2s, "127.0.0.2");
  ASSERT_TRUE(d) << d.error().message();
  auto a = acc.get();
  ASSERT_TRUE(a);
  EXPECT_EQ((*d)->RemoteAddr(), "127.0.0.1:" + std::to_string((*ln)->Port()));
  // Only the prefix is fixed, because the system picks the source port. The next check compares
  // the full address with what the dialer reports as its own.
  EXPECT_TRUE((*a)->RemoteAddr().starts_with("127.0.0.2:")) << (*a)->RemoteAddr();
  EXPECT_EQ((*a)->RemoteAddr(), (*d)->LocalAddr());
}

TEST(Tcp, NamesAndIPv6Loopback) {
  struct Case {
    const char* listen;
    const char* dialHost;
    const char* remotePrefix;
  } cases[] = {
      {"127.0.0.1:0", "localhost", "127.0.0.1:"},
      {"[::1]:0", "::1", "[::1]:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.listen);
    auto ln = tesspipe::TcpListener::Listen(c.listen);
    // The skip leaves the whole test, not just this round. The IPv6 case therefore stays last,
    // after the IPv4 case has run.
    if (!ln && std::string_view(c.listen).starts_with("[")) GTEST_SKIP() << "no IPv6 loopback";
    ASSERT_TRUE(ln) << ln.error().message();
    auto acc = std::async(std::launch::async, [&] { return (*ln)->Accept(); });
    auto d = tesspipe::DialTCP(tesspipe::joinHostPort(c.dialHost, (*ln)->Port()), 2s);
    ASSERT_TRUE(d) << d.error().message();
    auto a = acc.get();
    ASSERT_TRUE(a);
    EXPECT_EQ((*d)->RemoteAddr(), c.remotePrefix + std::to_string((*ln)->Port()));
    EXPECT_TRUE((*a)->RemoteAddr().starts_with(c.remotePrefix)) << (*a)->RemoteAddr();
  }
}

TEST(Tcp, RefusedDialFails) {
  int port;
  {
    // The listener lives only in this inner block. After it the port number is known but nobody
    // listens on it, so the dial is refused.
    auto ln = tesspipe::TcpListener::Listen("127.0.0.1:0");
    ASSERT_TRUE(ln);
    port = (*ln)->Port();
  }
  auto d = tesspipe::DialTCP(tesspipe::joinHostPort("127.0.0.1", port), 2s);
  ASSERT_FALSE(d);
  EXPECT_TRUE(d.error().message().starts_with("tesspipe: dial 127.0.0.1:")) << d.error().message();
}

TEST(Tcp, DeadlinesExpire) {
  auto p = tesstest::loopbackTcpPair();
  std::uint8_t b[16];
  // Taken before the deadline is computed, so a read that honours the deadline can't measure less
  // than 50ms.
  auto start = std::chrono::steady_clock::now();
  p.dialed->SetReadDeadline(tesspipe::deadlineIn(50ms));
  auto r = p.dialed->Read(b);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(ErrDeadline()));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);

  // A deadline in the past fails at once; clearing it lets data through again.
  p.dialed->SetReadDeadline(std::chrono::steady_clock::now() - 1s);
  EXPECT_TRUE(p.dialed->Read(b).error().is(ErrDeadline()));
  p.dialed->SetReadDeadline(tesspipe::NoDeadline);
  std::uint8_t msg[] = {1, 2, 3};
  ASSERT_TRUE(p.accepted->Write(msg));
  auto got = p.dialed->Read(b);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, 3u);

  // A writer whose peer never reads runs into its deadline.
  p.accepted->SetWriteDeadline(tesspipe::deadlineIn(100ms));
  // One buffer is 1 MiB, so the loop offers up to 256 MiB, far more than socket buffers normally
  // hold. A default Status counts as success, which lets the loop begin.
  std::vector<std::uint8_t> big(1 << 20);
  tesspipe::Status s;
  for (int i = 0; i < 256 && s; ++i) s = p.accepted->Write(big);
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().is(ErrDeadline()));
}

TEST(Tcp, CloseWakesReaderWriterAndAccepter) {
  auto p = tesstest::loopbackTcpPair();
  auto reader = std::async(std::launch::async, [&] {
    std::uint8_t b[16];
    return p.dialed->Read(b);
  });
  auto writer = std::async(std::launch::async, [&] {
    std::vector<std::uint8_t> big(1 << 20);
    tesspipe::Status s;
    while (s) s = p.dialed->Write(big);
    return s;
  });
  // Gives the reader time to block on an empty stream and the writer time to fill the buffers. The
  // second Close checks that closing twice does no harm.
  std::this_thread::sleep_for(50ms);
  p.dialed->Close();
  p.dialed->Close();
  EXPECT_TRUE(reader.get().error().is(ErrClosed()));
  EXPECT_TRUE(writer.get().error().is(ErrClosed()));

  // The peer sees the end of the stream.
  std::uint8_t b[1 << 16];
  tesspipe::Result<std::size_t> r;
  // Data sent before the close is still queued, so the peer must drain it before the end shows.
  // The loop stops at the first error, which has to be the end of the stream and not a reset.
  while ((r = p.accepted->Read(b))) {
  }
  EXPECT_TRUE(r.error().is(tesspipe::ErrEOF())) << r.error().message();

  auto ln = tesspipe::TcpListener::Listen("127.0.0.1:0");
  ASSERT_TRUE(ln);
  auto acc = std::async(std::launch::async, [&] { return (*ln)->Accept(); });
  std::this_thread::sleep_for(20ms);
  (*ln)->Close();
  EXPECT_TRUE(acc.get().error().is(ErrClosed()));
}

TEST(Tcp, DialStopsOnRequest) {
  std::stop_source stop;
  // The stop is requested before the dial begins. The listener is ready to take the connection, so
  // only the token can make this dial fail.
  stop.request_stop();
  auto ln = tesspipe::TcpListener::Listen("127.0.0.1:0");
  ASSERT_TRUE(ln);
  auto d = tesspipe::DialTCP(tesspipe::joinHostPort("127.0.0.1", (*ln)->Port()), 2s, {},
                             stop.get_token());
  ASSERT_FALSE(d);
  EXPECT_TRUE(d.error().is(tesspipe::ErrCanceled()));
}

}  // namespace
