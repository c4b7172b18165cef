/*
 * Checks parse_proc_stat on hand-made lines in the format of /proc/<pid>/stat and read_proc_stat
 * on live and invalid pids. Each parameter pairs a line with the expected ProcStat, or nullopt
 * when it must be rejected, and only name, state, parent, user and system ticks and start ticks
 * are compared.
 */
#include "platform/proc_stat.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>

namespace velmora::platform {
namespace {

// Zeros that extend the plain line past the start time; other cases end right at the start time
// field, which shows trailing fields are not required.
constexpr const char* kTail = " 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0";

struct StatCase {
  const char* what;
  std::string line;
  std::optional<ProcStat> expected;
};

class ProcStatLines : public ::testing::TestWithParam<StatCase> {};

TEST_P(ProcStatLines, Parse) {
  const auto parsed = parse_proc_stat(GetParam().line);
  // Acceptance must match first, so a rejected line stops here with nothing more to compare.
  ASSERT_EQ(parsed.has_value(), GetParam().expected.has_value());
  if (!parsed) return;
  const ProcStat& want = *GetParam().expected;
  EXPECT_EQ(parsed->name, want.name);
  EXPECT_EQ(parsed->state, want.state);
  EXPECT_EQ(parsed->parent, want.parent);
  EXPECT_EQ(parsed->user_ticks, want.user_ticks);
  EXPECT_EQ(parsed->system_ticks, want.system_ticks);
  EXPECT_EQ(parsed->start_ticks, want.start_ticks);
}

// The name spans from the first ( to the last ), so "(a) b (c))" gives a) b (c).
// 18446744073709551615 is the largest 64-bit unsigned value and is accepted, while one more is
// rejected.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProcStatLines,
    ::testing::Values(
        StatCase{"a plain line",
                 std::string("4242 (velmora) S 17 4242 4242 0 -1 4194560 900 0 0 0 31 7 0 0 20 0 9 0 123456") + kTail,
                 ProcStat{"velmora", 'S', 17, 31, 7, 123456}},
        StatCase{"a name with spaces and parentheses",
                 "7 (a) b (c)) Z 1 7 7 0 -1 0 0 0 0 0 18446744073709551615 2 0 0 20 0 1 0 99",
                 ProcStat{"a) b (c)", 'Z', 1, 18446744073709551615ull, 2, 99}},
        StatCase{"cut before the start time", "7 (x) S 1 7 7 0 -1 0 0 0 0 0 1 2 0 0 20 0 1 0", std::nullopt},
        StatCase{"a field that is not a number", "7 (x) S one 7 7 0 -1 0 0 0 0 0 1 2 0 0 20 0 1 0 5", std::nullopt},
        StatCase{"a number past its type", "7 (x) S 1 7 7 0 -1 0 0 0 0 0 18446744073709551616 2 0 0 20 0 1 0 5",
                 std::nullopt},
        StatCase{"a state of two letters", "7 (x) SS 1 7 7 0 -1 0 0 0 0 0 1 2 0 0 20 0 1 0 5", std::nullopt},
        StatCase{"no name", "7 x S 1 7 7 0 -1 0 0 0 0 0 1 2 0 0 20 0 1 0 5", std::nullopt},
        StatCase{"empty", "", std::nullopt}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// The test's own stat must name getppid as parent and a positive start time; pids 0 and -1 must
// yield nothing.
TEST(ProcStat, ReadsThisProcessAndNothingForOneThatIsGone) {
  const auto self = read_proc_stat(::getpid());
  ASSERT_TRUE(self.has_value());
  EXPECT_EQ(self->parent, ::getppid());
  EXPECT_GT(self->start_ticks, 0u);
  EXPECT_FALSE(read_proc_stat(0).has_value());
  EXPECT_FALSE(read_proc_stat(-1).has_value());
}

}  // namespace
}  // namespace velmora::platform
