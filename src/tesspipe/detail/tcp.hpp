// TCP connections and listeners with Go-like semantics: deadlines, Close from any thread
// waking a blocked reader, writer or accepter, a connect time-out and an optional local
// address. tcp.cpp holds the loops, tcp_linux.cpp and tcp_windows.cpp the system calls.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "detail/conn.hpp"
#include "tesspipe/hostport.hpp"

namespace tesspipe {

#ifdef _WIN32
using NativeSocket = std::uintptr_t;
#else
using NativeSocket = int;
#endif

// Keep-alive period applied to every accepted and dialed connection.
inline constexpr std::chrono::seconds TCPKeepAlivePeriod{5};

// A connected TCP socket in non-blocking mode, with no-delay and keep-alive (5 s) on.
class TcpConn final : public Conn {
 public:
  ~TcpConn() override;
  TcpConn(const TcpConn&) = delete;
  TcpConn& operator=(const TcpConn&) = delete;

  Result<std::size_t> Read(std::span<std::uint8_t> buf) override;
  Status Write(std::span<const std::uint8_t> buf) override;
  void SetReadDeadline(Deadline d) override { readDeadline_.store(d); }
  void SetWriteDeadline(Deadline d) override { writeDeadline_.store(d); }
  void Close() override;
  std::string RemoteAddr() const override { return remote_; }
  std::string LocalAddr() const override;

  Status SetNoDelay(bool on);
  Status SetKeepAlive(std::chrono::seconds period);

  // For a layer that drives the socket itself (TLS): the descriptor, and a wait until it
  // is readable (or writable) that fails with ErrDeadline or, after Close, ErrClosed.
  NativeSocket nativeHandle() const { return fd_; }
  Status waitReady(bool forWrite, Deadline d);
  Deadline readDeadline() const { return readDeadline_.load(); }
  Deadline writeDeadline() const { return writeDeadline_.load(); }
  bool closed() const { return closed_.load(); }

 private:
  friend class TcpListener;
  friend Result<std::unique_ptr<TcpConn>> DialTCP(std::string_view, std::chrono::nanoseconds,
                                                  std::string_view, std::stop_token);
  TcpConn(NativeSocket fd, NativeSocket wakeRead, NativeSocket wakeWrite);
  static Result<std::unique_ptr<TcpConn>> adopt(NativeSocket fd);
  void tune();

  NativeSocket fd_;
  NativeSocket wakeRead_, wakeWrite_;  // self-pipe that Close makes readable
  std::atomic<bool> closed_{false};
  std::atomic<Deadline> readDeadline_{NoDeadline};
  std::atomic<Deadline> writeDeadline_{NoDeadline};
  std::string remote_;
};

// Dials "host:port" ("[v6]:port") within timeout; stop cancels the attempt
// (ErrCanceled). A non-empty localIP binds the socket to that address, any port.
Result<std::unique_ptr<TcpConn>> DialTCP(std::string_view addr, std::chrono::nanoseconds timeout,
                                         std::string_view localIP = {}, std::stop_token stop = {});

// A listening socket. Close (from any thread) makes a blocked Accept fail with ErrClosed.
class TcpListener {
 public:
  // Listens on "host:port", ":port" (every address) or "" (every address, any port).
  static Result<std::unique_ptr<TcpListener>> Listen(std::string_view addr);
  ~TcpListener();
  TcpListener(const TcpListener&) = delete;
  TcpListener& operator=(const TcpListener&) = delete;

  Result<std::unique_ptr<TcpConn>> Accept();
  void Close();
  int Port() const { return port_; }
  std::string Addr() const;

 private:
  TcpListener(NativeSocket fd, NativeSocket wakeRead, NativeSocket wakeWrite);
  NativeSocket fd_;
  NativeSocket wakeRead_, wakeWrite_;
  std::atomic<bool> closed_{false};
  int port_ = 0;
};

}  // namespace tesspipe
