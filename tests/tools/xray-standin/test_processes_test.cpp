/*
 * Checks list_processes and command_line against a forked child that blocks on a pipe until the
 * parent closes the write end. While blocked, the child must be listed under this process with the
 * test binary's name. Once reaped, it must be absent and have no command line.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "support/processes.hpp"

namespace velmora::test {
namespace {

bool listed(pid_t pid) {
  const auto all = test::list_processes();
  return std::any_of(all.begin(), all.end(), [&](const test::ProcessEntry& p) { return p.pid == pid; });
}

TEST(TestProcesses, AChildIsListedWhileItRunsAndAbsentOnceGone) {
  int gate[2];
  ASSERT_EQ(::pipe(gate), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    char byte;
    ::close(gate[1]);
    (void)!::read(gate[0], &byte, 1);
    ::_exit(0);
  }
  ::close(gate[0]);
  const auto all = test::list_processes();
  const auto entry = std::find_if(all.begin(), all.end(), [&](const test::ProcessEntry& p) { return p.pid == child; });
  ASSERT_NE(entry, all.end());
  EXPECT_EQ(entry->parent, ::getpid());
  EXPECT_EQ(entry->name, "test_standin");
  const auto args = test::command_line(child);
  ASSERT_TRUE(args.has_value());
  // Only the part after the last slash is compared, so the directory the binary ran from does not
  // matter.
  EXPECT_EQ(args->front().substr(args->front().rfind('/') + 1), "test_standin");

  ::close(gate[1]);
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  EXPECT_FALSE(listed(child));
  EXPECT_EQ(test::command_line(child), std::nullopt);
}

}  // namespace
}  // namespace velmora::test
