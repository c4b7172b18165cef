#include "connection/full_device/pending_starts.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <functional>

#include "connection/full_device/helper_files.hpp"
#include "runtime/manual_timers.hpp"
#include "runtime/runtime.hpp"
#include "support/temp_dir.hpp"

namespace velmora::full_device {
namespace {

namespace fs = std::filesystem;

// The starts under way, as a disconnect withdraws them: a consent prompt (a program that runs until it
// is killed) and the helper it may have started.
class PendingStartsTest : public ::testing::Test {
 protected:
  std::shared_ptr<platform::Child> prompt() {
    platform::SpawnOptions options;
    options.program = "/bin/sleep";
    options.args = {"600"};
    options.die_with_client = true;
    auto child = platform::spawn(options);
    EXPECT_TRUE(child.ok());
    return child.ok() ? *child : nullptr;
  }
  HelperStart begin(const std::string& id) {
    return HelperStart(pending, std::make_shared<SessionEnd>(runtime.executor()),
                       FullDeviceSession{id, folder.path(), true}, DroppedHelpers{unended, clock, folder.path()});
  }
  bool told(const std::string& id) const { return fs::exists(stop_file_path(folder.path(), id)); }
  static bool killed(platform::Child& child) {
    const auto status = child.wait();
    return status.signal == SIGKILL;
  }

  runtime::Runtime runtime{1, 1};
  std::shared_ptr<runtime::ManualTimers> clock = std::make_shared<runtime::ManualTimers>(runtime.executor());
  test::TempDir folder;
  std::shared_ptr<PendingStarts> pending = std::make_shared<PendingStarts>();
  std::shared_ptr<UnendedHelpers> unended = std::make_shared<UnendedHelpers>();
};

// Withdrawn before its prompt opened, or while it was open: the prompt is closed and the helper it may
// have started finds its stop file.
TEST_F(PendingStartsTest, AWithdrawnStartClosesItsPromptAndTellsItsHelperToStop) {
  for (bool opened_first : {false, true}) {
    SCOPED_TRACE(opened_first ? "withdrawn while the prompt was open" : "withdrawn before the prompt opened");
    const std::string id = opened_first ? "0000000000a1" : "0000000000a2";
    HelperStart start = begin(id);
    auto child = prompt();
    ASSERT_TRUE(child);
    if (opened_first) pending->prompt_opened(*start.start(), child);
    pending->cancel_all();
    if (!opened_first) pending->prompt_opened(*start.start(), child);
    EXPECT_TRUE(killed(*child)) << "the prompt was left open";
    EXPECT_TRUE(told(id)) << "the helper the prompt may have started has no stop file";
    EXPECT_TRUE(start.withdrawn());
  }
}

// Dropped after consent and before a session holds the helper, a start tells it to stop and leaves it
// on the list every later start waits on, and so does one whose prompt a withdrawal closed (it may
// have started the helper first); handed over, it does neither; dropped before its prompt opened,
// there is no helper to tell.
TEST_F(PendingStartsTest, AStartDroppedAfterConsentLeavesItsHelperToTheListOfThoseThatMayLive) {
  {
    HelperStart start = begin("0000000000b1");
    start.consent_given();
  }
  {
    HelperStart start = begin("0000000000b2");
    start.consent_given();
    (void)start.hand_over();
  }
  { HelperStart start = begin("0000000000b3"); }
  {
    HelperStart start = begin("0000000000b4");
    auto child = prompt();
    ASSERT_TRUE(child);
    pending->prompt_opened(*start.start(), child);
    pending->cancel_all();
    start.prompt_closed();
  }
  EXPECT_EQ(unended->ids(), (std::vector<std::string>{"0000000000b1", "0000000000b4"}))
      << "the list holds the helper dropped after consent (b1) and the one a closed prompt may have started "
         "(b4), not the one handed over (b2) nor the one whose prompt never opened (b3)";
  EXPECT_TRUE(unended->asked("0000000000b1"));
  EXPECT_TRUE(told("0000000000b1"));
  EXPECT_FALSE(told("0000000000b2"));
  EXPECT_FALSE(told("0000000000b3"));
}

// A start dropped after consent, or one whose prompt a withdrawal closed, while its helper's stop file
// cannot be written (a link someone put at its path) leaves that helper on the list as one still to
// ask, not as one asked: once the path is clear, the next stop writes its stop file.
TEST_F(PendingStartsTest, AHelperWhoseStopFileADroppedStartCouldNotWriteIsAskedByTheNextStop) {
  struct Case {
    const char* name;
    const char* id;
    std::function<void(HelperStart&)> drop;
  };
  const std::vector<Case> cases{
      {"dropped after consent", "0000000000c1", [](HelperStart& start) { start.consent_given(); }},
      {"its prompt closed by a withdrawal", "0000000000c2",
       [this](HelperStart& start) {
         auto child = prompt();
         ASSERT_TRUE(child);
         pending->prompt_opened(*start.start(), child);
         pending->cancel_all();
         start.prompt_closed();
         EXPECT_TRUE(killed(*child)) << "the prompt was left open";
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    unended = std::make_shared<UnendedHelpers>();
    const fs::path stop_file = stop_file_path(folder.path(), c.id);
    fs::create_symlink(folder.path() / "nowhere", stop_file);
    {
      HelperStart start = begin(c.id);
      c.drop(start);
    }
    EXPECT_EQ(unended->ids(), std::vector<std::string>{c.id}) << "the helper was let go";
    EXPECT_FALSE(unended->asked(c.id)) << "a stop file that could not be written counted as written";

    fs::remove(stop_file);
    unended->ask_those_due();
    EXPECT_TRUE(told(c.id)) << "the next stop did not ask the helper";
    EXPECT_TRUE(unended->asked(c.id));
  }
}

}  // namespace
}  // namespace velmora::full_device
