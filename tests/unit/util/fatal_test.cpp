/*
 * Death tests for the fatal path. fatal runs the first registered crash hook once, writes one
 * "velmora: fatal: " line to stderr, and then aborts or exits with a status set beforehand.
 * install_terminate_handler sends std::terminate through fatal, along with the text of the
 * uncaught exception.
 */
#include "util/fatal.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>
#include <thread>

namespace velmora {
namespace {

void broken_invariant() { throw std::runtime_error("invariant broken"); }
// An exception escaping a noexcept function calls std::terminate.
void throw_through_noexcept() noexcept { broken_invariant(); }

TEST(FatalDeathTest, RunsTheFirstRegisteredHookThenReportsAndAborts) {
  // Only the first set_crash_hook succeeds; the second returns false and its hook never runs. The
  // anchored pattern requires exactly these two lines.
  EXPECT_DEATH(
      {
        EXPECT_TRUE(set_crash_hook([] { std::fputs("proxy restored\n", stderr); }));
        EXPECT_FALSE(set_crash_hook([] { std::fputs("second hook\n", stderr); }));
        fatal("setup failed");
      },
      "^proxy restored\nvelmora: fatal: setup failed\n$");
}

TEST(FatalDeathTest, AHookThatFailsFatallyDoesNotLoop) {
  // The fatal inside the hook does not run the hook again, and its message replaces the outer
  // "first", which never prints.
  EXPECT_DEATH(
      {
        set_crash_hook([] { fatal("hook broke"); });
        fatal("first");
      },
      "^velmora: fatal: hook broke\n$");
}

TEST(FatalDeathTest, TerminateIsRoutedThroughFatal) {
  // The threadsafe style re-runs the test binary for the child, because the body starts a thread.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        set_crash_hook([] { std::fputs("hook\n", stderr); });
        install_terminate_handler();
        std::thread(throw_through_noexcept).join();
      },
      "hook\nvelmora: fatal: terminate called after an uncaught exception: invariant broken\n");
}

TEST(FatalDeathTest, AnExitStatusReplacesTheAbort) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // No hook is registered here, so only the fatal line is printed, and the process exits with 0
  // instead of aborting.
  EXPECT_EXIT(
      {
        set_fatal_exit_status(0);
        install_terminate_handler();
        std::thread(throw_through_noexcept).join();
      },
      ::testing::ExitedWithCode(0),
      "^velmora: fatal: terminate called after an uncaught exception: invariant broken\n$");
}

TEST(Fatal, ExceptionText) {
  EXPECT_EQ(exception_text(std::make_exception_ptr(std::runtime_error("x"))), "x");
  // A thrown value that is not a std::exception gets generic text, and a null pointer reads as "no
  // exception".
  EXPECT_EQ(exception_text(std::make_exception_ptr(42)), "an exception of unknown type");
  EXPECT_EQ(exception_text(nullptr), "no exception");
}

}  // namespace
}  // namespace velmora
