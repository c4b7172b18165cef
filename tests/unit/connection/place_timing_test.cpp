#include "connection/place_timing.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <vector>

#include "runtime/manual_timers.hpp"
#include "runtime/runtime.hpp"
#include "support/ports.hpp"

namespace velmora {
namespace {

// A listener on 127.0.0.1 that never accepts, and the port it holds.
struct Listener {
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

// The timings run on a clock that only the test moves, so a busy machine cannot push a connect past
// the limit.
class PlaceTiming : public ::testing::Test {
 protected:
  PlaceTime time(std::string place, std::string host, std::uint16_t port) {
    return runtime.block_on(place_connect_time(std::move(place), std::move(host), port, clock, kLimit));
  }

  static constexpr std::chrono::milliseconds kLimit{500};
  runtime::Runtime runtime{2, 1};
  runtime::ManualTimers clock{runtime.executor()};
};

TEST_F(PlaceTiming, AnAnsweringServerGetsATimeAndAClosedPortNone) {
  Listener open(16);
  PlaceTime answered = time("Oslo", "127.0.0.1", open.port);
  EXPECT_EQ(answered, (PlaceTime{"Oslo", 0}));

  test::RefusingPort closed;
  EXPECT_EQ(time("Rome", "localhost", closed.port()), (PlaceTime{"Rome", std::nullopt}));
}

TEST_F(PlaceTiming, AServerThatNeverCompletesTheHandshakeGetsNoTimeOnceTheLimitPasses) {
  Listener full(0);
  full.fill_queue();
  auto result = std::async(std::launch::async, [&] { return time("Bern", "127.0.0.1", full.port); });
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  clock.advance(kLimit - std::chrono::milliseconds(1));
  EXPECT_EQ(clock.sleepers(), 1u) << "the limit passed early";
  clock.advance(std::chrono::milliseconds(1));
  EXPECT_EQ(result.get(), (PlaceTime{"Bern", std::nullopt}));
}

}  // namespace
}  // namespace velmora
