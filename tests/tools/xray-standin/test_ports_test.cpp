#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>

#include "support/loopback_client.hpp"
#include "support/ports.hpp"

namespace velmora::test {
namespace {

TEST(TestPorts, ReservedPortsAreDistinctFreeAndBelowTheEphemeralRange) {
  std::set<std::uint16_t> seen;
  for (int i = 0; i < 50; ++i) {
    const std::uint16_t port = test::reserve_port();
    EXPECT_TRUE(seen.insert(port).second) << port << " handed out twice";
    EXPECT_LT(port, 32768);
    EXPECT_TRUE(can_listen_on(port)) << port;
  }
}

TEST(TestPorts, ARefusingPortRefusesAndNobodyElseCanTakeIt) {
  test::RefusingPort refusing;
  EXPECT_FALSE(LoopbackClient(refusing.port()).connected());
  EXPECT_FALSE(can_listen_on(refusing.port()));
}

// The tests of root and of other users on one machine keep out of each other's ports: each user adds
// lock files to the one folder and opens those another made, to find them held.
TEST(TestPorts, EveryUserOfTheMachineLocksInTheSameFolder) {
  const std::uint16_t held = test::reserve_port();
  struct stat folder {};
  ASSERT_EQ(::stat(test::port_lock_folder().c_str(), &folder), 0);
  EXPECT_EQ(folder.st_mode & 07777, 01777u) << "every user may add a lock file, none remove another's";
  if (::geteuid() != 0) return;  // only root can be another user too

  const pid_t other = ::fork();
  ASSERT_GE(other, 0);
  if (other == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(10);
    try {
      if (test::lock_port(held) >= 0) ::_exit(11);
      (void)test::reserve_port();
    } catch (const std::exception&) {
      ::_exit(12);
    }
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(other, &status, 0), other);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "11: took a port root holds; 12: cannot open or add a lock file";
}

}  // namespace
}  // namespace velmora::test
