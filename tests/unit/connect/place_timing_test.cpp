/*
 * Times a TCP connect to a place's server with place_connect_time, run to completion on a small
 * runtime. The servers are loopback listeners that never accept: one with room in its queue, one
 * whose queue is filled so handshakes stall, and a port that refuses.
 */
#include "connection/place_timing.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "runtime/runtime.hpp"
#include "support/ports.hpp"

namespace velmora {
namespace {

// A listener on 127.0.0.1 that never accepts, and the port it holds.
struct Listener {
  // The address is zeroed, so the port is 0 and the system picks a free one; getsockname then
  // reads back which.
  explicit Listener(int backlog) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at);
    ::listen(fd, backlog);
    socklen_t length = sizeof at;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &length);
    port = ntohs(at.sin_port);
  }
  ~Listener() {
    for (int c : clients) ::close(c);
    ::close(fd);
  }
  // Connections the listener never takes, until its queue is full and further handshakes go unanswered.
  void fill_queue() {
    // The sockets are non-blocking so a connect left unanswered does not stall the test; its
    // in-progress result is ignored.
    for (int i = 0; i < 8; ++i) {
      int c = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_port = htons(port);
      to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      (void)::connect(c, reinterpret_cast<sockaddr*>(&to), sizeof to);
      clients.push_back(c);
    }
  }
  int fd = -1;
  std::uint16_t port = 0;
  std::vector<int> clients;
};

TEST(PlaceTiming, AnAnsweringServerGetsATimeAndAClosedPortNone) {
  runtime::Runtime runtime(2, 1);
  Listener open(16);
  PlaceTime answered = runtime.block_on(place_connect_time("Oslo", "127.0.0.1", open.port));
  EXPECT_EQ(answered.place, "Oslo");
  // Only the presence of a time is checked, since its value depends on the machine.
  EXPECT_TRUE(answered.ms.has_value());

  test::RefusingPort closed;
  // A host name rather than an address; a refused connect yields no time but still carries the
  // place name.
  PlaceTime refused = runtime.block_on(place_connect_time("Rome", "localhost", closed.port()));
  EXPECT_EQ(refused.place, "Rome");
  EXPECT_FALSE(refused.ms.has_value());
}

TEST(PlaceTiming, AServerThatNeverCompletesTheHandshakeGetsNoTime) {
  runtime::Runtime runtime(2, 1);
  Listener full(0);
  full.fill_queue();
  // The last argument caps the wait on the stalled handshake at 200 ms, and reaching it gives no
  // time.
  PlaceTime result = runtime.block_on(place_connect_time("Bern", "127.0.0.1", full.port, std::chrono::milliseconds(200)));
  EXPECT_FALSE(result.ms.has_value());
}

}  // namespace
}  // namespace velmora
