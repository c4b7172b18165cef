/*
 * Relays TCP connections from a bound loopback port to a target port: open starts one accepting
 * thread, which starts a relay thread per connection that copies bytes both ways until either side
 * ends. Each thread also polls the stop pipe's read end, so closing its write end in the
 * destructor wakes them all before they are joined.
 */
#include "e2e/real_client/panel_door.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/ports.hpp"

namespace velmora::e2e {
namespace {

// Copies what is ready from `from` to `to`; false at the end of either stream.
bool pass(int from, int to) {
  char buffer[16384];
  ssize_t n = ::recv(from, buffer, sizeof buffer, 0);
  if (n <= 0) return false;
  for (ssize_t sent = 0; sent < n;) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error rather than a SIGPIPE that would
    // end the test process.
    ssize_t w = ::send(to, buffer + sent, static_cast<std::size_t>(n - sent), MSG_NOSIGNAL);
    if (w <= 0) return false;
    sent += w;
  }
  return true;
}

}  // namespace

PanelDoor::PanelDoor(std::uint16_t port, std::uint16_t target) : target_(target) {
  // Without the pipe, fd_ stays -1, so bound() and open() both report failure.
  if (::pipe2(stop_, O_CLOEXEC) != 0) return;
  fd_ = test::bind_loopback(port, true);
}

PanelDoor::~PanelDoor() {
  if (stop_[1] >= 0) ::close(stop_[1]);
  if (acceptor_.joinable()) acceptor_.join();
  std::vector<std::thread> relays;
  {
    std::lock_guard lock(mutex_);
    // The acceptor is joined by now, so no relay is added after this swap.
    relays.swap(relays_);
  }
  for (auto& relay : relays) relay.join();
  if (fd_ >= 0) ::close(fd_);
  if (stop_[0] >= 0) ::close(stop_[0]);
}

bool PanelDoor::open() {
  if (fd_ < 0 || ::listen(fd_, 64) != 0) return false;
  // A second open() listens again but starts no second acceptor.
  if (!listening_.exchange(true)) acceptor_ = std::thread([this] { accept_loop(); });
  return true;
}

void PanelDoor::accept_loop() {
  while (true) {
    pollfd waits[2] = {{fd_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
    if (::poll(waits, 2, -1) < 0) continue;
    if (waits[1].revents != 0) return;
    int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    std::lock_guard lock(mutex_);
    relays_.emplace_back([this, client] { relay(client); });
  }
}

void PanelDoor::relay(int client) {
  // When the target refuses, the client is simply closed.
  const int upstream = test::connect_loopback(target_);
  if (upstream >= 0) {
    while (true) {
      pollfd waits[3] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      if (::poll(waits, 3, -1) < 0) continue;
      if (waits[2].revents != 0) break;
      if (waits[0].revents != 0 && !pass(client, upstream)) break;
      if (waits[1].revents != 0 && !pass(upstream, client)) break;
    }
  }
  if (upstream >= 0) ::close(upstream);
  ::close(client);
}

}  // namespace velmora::e2e
