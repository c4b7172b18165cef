#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace velmora::test {

// One accepted connection, handed to the server's handler on the connection's own thread. The
// server closes the socket when the handler returns.
class TcpConnection {
 public:
  enum class Wait { Readable, Elapsed, Stopped };

  TcpConnection(int fd, int stop_fd) : fd_(fd), stop_fd_(stop_fd) {}
  int fd() const { return fd_; }
  // Blocks until the peer sends data or closes, `limit` passes (never, when empty), or the server
  // stops.
  Wait wait(std::optional<std::chrono::milliseconds> limit = std::nullopt) const;
  // Reads and drops whatever arrives until the peer closes or the server stops.
  void drain() const;
  // Plain socket I/O: the byte count, 0 at the end of the stream, -1 on failure.
  long read_some(char* buffer, std::size_t size) const;
  bool write_all(std::string_view data) const;

 private:
  int fd_;
  int stop_fd_;
};

// A TCP listener on 127.0.0.1 (a free port), or on a given loopback address and port, that runs each
// connection on its own thread. Stopping shuts every open connection down, so handlers blocked in a
// read or a write return, and joins them. Throws std::runtime_error when it cannot listen.
class TcpServer {
 public:
  using Handler = std::function<void(TcpConnection&)>;

  explicit TcpServer(Handler handler);
  TcpServer(Handler handler, const std::string& address, std::uint16_t port);
  ~TcpServer();
  TcpServer(const TcpServer&) = delete;
  TcpServer& operator=(const TcpServer&) = delete;

  std::uint16_t port() const { return port_; }
  std::size_t connections() const;  // accepted so far
  void stop();

 private:
  void accept_loop();

  Handler handler_;
  int listen_fd_ = -1;
  int stop_fd_ = -1;
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;
  bool stopping_ = false;
  std::size_t accepted_ = 0;
  std::vector<int> open_fds_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

// A destination for tunnels: sends back every byte it receives.
class EchoServer : public TcpServer {
 public:
  EchoServer();
};

// Listens on `address`:`port` (another loopback address, a fixed port) and relays every connection to
// 127.0.0.1:`target`; none when that address and port cannot be bound here.
std::unique_ptr<TcpServer> forwarder(const std::string& address, std::uint16_t port, std::uint16_t target);

// A port on 127.0.0.1 whose TCP connects never complete: the listener never accepts and its queue is
// already full, so the kernel drops further handshakes.
class StalledListener {
 public:
  StalledListener();
  ~StalledListener();
  StalledListener(const StalledListener&) = delete;
  StalledListener& operator=(const StalledListener&) = delete;
  std::uint16_t port() const { return port_; }

 private:
  int listen_fd_ = -1;
  std::vector<int> fillers_;
  std::uint16_t port_ = 0;
};

// Ignores SIGPIPE for the process, so a server writing to a peer that left gets an error, not a signal.
void ignore_sigpipe();

}  // namespace velmora::test
