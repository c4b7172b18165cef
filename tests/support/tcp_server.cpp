/*
 * Runs small loopback TCP servers for tests. TcpServer binds a socket, then an acceptor thread
 * polls it together with an eventfd and starts one thread per accepted connection, handing each a
 * TcpConnection. The eventfd is the shared stop signal: stop() writes it and shuts down every
 * socket in open_fds_, which wakes the acceptor and any handler blocked in wait(), recv or send.
 * It then joins every thread. The mutex guards the stop flag, the count, the open sockets and the
 * thread list.
 */
#include "support/tcp_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "support/ports.hpp"

namespace velmora::test {
namespace {

// Binds with SO_REUSEADDR and writes the bound port back through port, so asking for 0 yields the
// port the kernel chose. The socket is closed before any throw.
int listen_on(const std::string& address, int backlog, std::uint16_t& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("test server: socket");
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  if (::inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1) {
    ::close(fd);
    throw std::runtime_error("test server: not an IPv4 address: " + address);
  }
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, backlog) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    throw std::runtime_error("test server: listen");
  }
  port = ntohs(addr.sin_port);
  return fd;
}

int listen_on_loopback(int backlog, std::uint16_t& port) {
  port = 0;
  return listen_on("127.0.0.1", backlog, port);
}

}  // namespace

void ignore_sigpipe() { ::signal(SIGPIPE, SIG_IGN); }

TcpConnection::Wait TcpConnection::wait(std::optional<std::chrono::milliseconds> limit) const {
  pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
  const int timeout = limit ? static_cast<int>(limit->count()) : -1;
  for (;;) {
    const int n = ::poll(fds, 2, timeout);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) return Wait::Elapsed;
    // A poll failure other than EINTR, or any event on the stop eventfd, counts as stopped. Any
    // other event on fds[0], including a hangup, reports Readable.
    if (n < 0 || fds[1].revents != 0) return Wait::Stopped;
    return Wait::Readable;
  }
}

void TcpConnection::drain() const {
  char buffer[4096];
  while (wait() == Wait::Readable && read_some(buffer, sizeof buffer) > 0) {
  }
}

long TcpConnection::read_some(char* buffer, std::size_t size) const {
  for (;;) {
    const auto n = ::recv(fd_, buffer, size, 0);
    if (n < 0 && errno == EINTR) continue;
    return static_cast<long>(n);
  }
}

bool TcpConnection::write_all(std::string_view data) const {
  while (!data.empty()) {
    // MSG_NOSIGNAL keeps a write to a departed peer from raising SIGPIPE. A short send loops on
    // the remaining bytes.
    const auto n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

TcpServer::TcpServer(Handler handler) : TcpServer(std::move(handler), "127.0.0.1", 0) {}

TcpServer::TcpServer(Handler handler, const std::string& address, std::uint16_t port)
    : handler_(std::move(handler)), port_(port) {
  ignore_sigpipe();
  listen_fd_ = listen_on(address, 64, port_);
  stop_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  acceptor_ = std::thread([this] { accept_loop(); });
}

TcpServer::~TcpServer() { stop(); }

std::size_t TcpServer::connections() const {
  std::lock_guard lock(mutex_);
  return accepted_;
}

void TcpServer::accept_loop() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(mutex_);
    // stop() sets this flag and shuts down open_fds_ under the same lock. A socket accepted after
    // that would never be shut down, so it is closed here.
    if (stopping_) {
      ::close(fd);
      return;
    }
    ++accepted_;
    open_fds_.push_back(fd);
    threads_.emplace_back([this, fd] {
      TcpConnection connection(fd, stop_fd_);
      try {
        handler_(connection);
      } catch (...) {
        // A handler failing ends its connection only.
      }
      // The socket leaves open_fds_ under the lock before it is closed, so stop() never shuts down
      // a closed and possibly reused descriptor.
      std::lock_guard inner(mutex_);
      std::erase(open_fds_, fd);
      ::close(fd);
    });
  }
}

void TcpServer::stop() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
    const std::uint64_t one = 1;
    // Nothing reads the eventfd back, so it stays readable for the acceptor and for every wait().
    [[maybe_unused]] auto written = ::write(stop_fd_, &one, sizeof one);
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  // Joins happen outside the lock because the finishing threads take the same mutex. The acceptor
  // goes first so threads_ stops growing before it is walked.
  acceptor_.join();
  for (auto& thread : threads_) thread.join();
  ::close(listen_fd_);
  ::close(stop_fd_);
}

EchoServer::EchoServer()
    : TcpServer([](TcpConnection& connection) {
        char buffer[16384];
        for (long n; (n = connection.read_some(buffer, sizeof buffer)) > 0;)
          if (!connection.write_all({buffer, static_cast<std::size_t>(n)})) return;
      }) {}

// A failure to listen on the requested address becomes a null result. Each connection opens its
// own upstream and closes it after relaying.
std::unique_ptr<TcpServer> forwarder(const std::string& address, std::uint16_t port, std::uint16_t target) {
  try {
    return std::make_unique<TcpServer>(
        [target](TcpConnection& connection) {
          const int upstream = connect_loopback(target);
          if (upstream < 0) return;
          relay(connection.fd(), upstream);
          ::close(upstream);
        },
        address, port);
  } catch (const std::runtime_error&) {
    return nullptr;
  }
}

StalledListener::StalledListener() {
  listen_fd_ = listen_on_loopback(0, port_);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port_);
  // Connect until one handshake no longer completes: from then on the queue is full.
  for (int i = 0; i < 16; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    pollfd p{fd, POLLOUT, 0};
    // A connect that is not writable within 100 ms has stalled. The fillers already open stay
    // open, keeping the queue full for the object's life.
    if (::poll(&p, 1, 100) != 1) {
      ::close(fd);
      return;
    }
    fillers_.push_back(fd);
  }
  for (int fd : fillers_) ::close(fd);
  ::close(listen_fd_);
  throw std::runtime_error("test server: the listen queue never filled");
}

StalledListener::~StalledListener() {
  for (int fd : fillers_) ::close(fd);
  ::close(listen_fd_);
}

}  // namespace velmora::test
