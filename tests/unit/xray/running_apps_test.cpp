#include "xray/running_apps.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/running_processes.hpp"
#include "support/temp_dir.hpp"

namespace velmora::xray {
namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

struct NamesCase {
  const char* what;
  Names paths;
  Names expected;
};

class AppNames : public ::testing::TestWithParam<NamesCase> {};

TEST_P(AppNames, FromExecutablePaths) { EXPECT_EQ(app_names_from_paths(GetParam().paths), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(
    Cases, AppNames,
    ::testing::Values(
        NamesCase{"own executables in any case are left out, near names are not",
                  {"/opt/velmora/xray", "/opt/velmora/VELMORA", "/opt/v/Xray", "/opt/v/xray.bak", "/opt/v/xray2",
                   "/opt/v/velmor"},
                  {"velmor", "xray.bak", "xray2"}},
        NamesCase{"the watchdog is the client's own too",
                  {"/opt/velmora/velmora-watchdog", "/opt/v/Velmora-Watchdog", "/opt/v/velmora-watchdog2"},
                  {"velmora-watchdog2"}},
        NamesCase{"system programs are left out, user programs are kept",
                  {"/usr/sbin/cron", "/USR/LIBEXEC/gvfsd", "/usr/lib/systemd/systemd-journald", "/usr/bin/firefox",
                   "/home/u/.local/bin/tool"},
                  {"firefox", "tool"}},
        NamesCase{"one entry per program, whatever its case, sorted without regard to case",
                  {"/usr/bin/zeta", "/opt/a/Alpha", "/usr/bin/alpha", "/usr/bin/zeta", "/usr/bin/beta"},
                  {"Alpha", "beta", "zeta"}},
        NamesCase{"an executable replaced since its start keeps its name", {"/usr/bin/editor (deleted)"}, {"editor"}},
        NamesCase{"nothing running", {}, {}}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(RunningApps, ReadsTheExecutableOfEveryProcessThatHasOne) {
  test::TempDir proc;
  auto process = [&](const std::string& pid, const std::string& exe) {
    fs::create_directories(proc.path() / pid);
    if (!exe.empty()) fs::create_symlink(exe, proc.path() / pid / "exe");
  };
  process("101", "/usr/bin/editor");
  process("202", "/opt/game/Game");
  process("303", "");  // a kernel thread: no executable
  process("self", "/usr/bin/editor");
  auto paths = platform::running_executable_paths(proc.path(), std::chrono::seconds(5));
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (Names{"/opt/game/Game", "/usr/bin/editor"}));
  EXPECT_EQ(app_names_from_paths(paths), (Names{"editor", "Game"}));
}

TEST(RunningApps, AMissingProcessTableGivesAnEmptyList) {
  EXPECT_TRUE(platform::running_executable_paths("/nonexistent/proc", std::chrono::seconds(5)).empty());
}

TEST(RunningApps, TheRealProcessTableListsThisTest) {
  auto names = app_names_from_paths(platform::running_executable_paths("/proc", std::chrono::seconds(5)));
  EXPECT_NE(std::find(names.begin(), names.end(), "test_running_apps"), names.end());
}

}  // namespace
}  // namespace velmora::xray
