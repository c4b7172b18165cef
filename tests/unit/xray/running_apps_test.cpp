#include "xray/running_apps.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>

#include "platform/running_processes.hpp"
#include "platform/unique_fd.hpp"
#include "support/temp_dir.hpp"

namespace velmora::xray {
namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

struct NamesCase {
  const char* name;
  Names paths;
  Names expected;
};

void PrintTo(const NamesCase& row, std::ostream* out) { *out << row.name; }

class AppNames : public ::testing::TestWithParam<NamesCase> {};

TEST_P(AppNames, FromExecutablePaths) { EXPECT_EQ(app_names_from_paths(GetParam().paths), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(
    Cases, AppNames,
    ::testing::Values(NamesCase{"OwnExecutablesInAnyCaseNearNamesKept",
                                {"/opt/velmora/xray", "/opt/velmora/VELMORA", "/opt/v/Xray", "/opt/v/xray.bak",
                                 "/opt/v/xray2", "/opt/v/velmor"},
                                {"velmor", "xray.bak", "xray2"}},
                      NamesCase{
                          "WatchdogIsOwn",
                          {"/opt/velmora/velmora-watchdog", "/opt/v/Velmora-Watchdog", "/opt/v/velmora-watchdog2"},
                          {"velmora-watchdog2"}},
                      NamesCase{"FullDeviceStandInsAreOwn",
                                {"/opt/velmora/binaries/velmora-helper", "/opt/velmora/binaries/velmora-elevate",
                                 "/opt/v/VELMORA-HELPER", "/opt/v/Velmora-Elevate", "/opt/v/velmora-helper.old",
                                 "/opt/v/velmora-elevat"},
                                {"velmora-elevat", "velmora-helper.old"}},
                      NamesCase{"SystemProgramsLeftOutUserProgramsKept",
                                {"/usr/sbin/cron", "/USR/LIBEXEC/gvfsd", "/usr/lib/systemd/systemd-journald",
                                 "/usr/bin/firefox", "/home/u/.local/bin/tool"},
                                {"firefox", "tool"}},
                      NamesCase{"OneEntryPerProgramSortedWithoutRegardToCase",
                                {"/usr/bin/zeta", "/opt/a/Alpha", "/usr/bin/alpha", "/usr/bin/zeta", "/usr/bin/beta"},
                                {"Alpha", "beta", "zeta"}},
                      NamesCase{"NothingRunning", {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RunningApps, ReadsTheProgramFileOfEveryProcessThatHasOne) {
  test::TempDir proc;
  test::TempDir disk;
  auto process = [&](const std::string& pid, const std::string& exe) {
    fs::create_directories(proc.path() / pid);
    if (!exe.empty()) fs::create_symlink(exe, proc.path() / pid / "exe");
  };
  const std::string upgraded = (disk.path() / "editor").string();
  std::ofstream(upgraded) << "the upgrade's editor";
  process("101", "/usr/bin/editor");
  process("202", "/opt/game/Game");
  process("303", "");  // a kernel thread: no executable
  process("self", "/usr/bin/editor");
  process("404", upgraded + " (deleted)");                            // replaced by an upgrade since its start
  process("505", "/memfd:sealed-x (deleted)");                        // run from an anonymous memory file
  process("606", (disk.path() / "#4242").string() + " (deleted)");    // run from an unnamed temporary file
  process("707", (disk.path() / "removed").string() + " (deleted)");  // its program uninstalled meanwhile
  auto paths = platform::running_executable_paths(proc.path(), std::chrono::seconds(5));
  std::sort(paths.begin(), paths.end());
  Names expected{"/opt/game/Game", "/usr/bin/editor", upgraded};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(paths, expected);
  EXPECT_EQ(app_names_from_paths(paths), (Names{"editor", "Game"}));
}

TEST(RunningApps, AMissingProcessTableGivesAnEmptyList) {
  EXPECT_TRUE(platform::running_executable_paths("/nonexistent/proc", std::chrono::seconds(5)).empty());
}

// A copy of `cat` run from an anonymous memory file, as sandboxes and container tools start theirs; it
// runs until its input closes.
class ProgramInMemory {
 public:
  ProgramInMemory() {
    const platform::UniqueFd program(::memfd_create("velmora-test-program", MFD_CLOEXEC));
    const platform::UniqueFd cat(::open("/bin/cat", O_RDONLY | O_CLOEXEC));
    struct stat size {};
    if (!program || !cat || ::fstat(cat.get(), &size) != 0 ||
        ::sendfile(program.get(), cat.get(), nullptr, static_cast<std::size_t>(size.st_size)) != size.st_size)
      return;
    int input[2];
    int started[2];
    if (::pipe2(input, O_CLOEXEC) != 0) return;
    input_ = platform::UniqueFd(input[1]);
    const platform::UniqueFd child_input(input[0]);
    if (::pipe2(started, O_CLOEXEC) != 0) return;
    const platform::UniqueFd started_read(started[0]);
    platform::UniqueFd started_write(started[1]);
    char name[] = "cat";
    char* argv[] = {name, nullptr};
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(child_input.get(), STDIN_FILENO);
      ::fexecve(program.get(), argv, environ);
      ::_exit(127);
    }
    // The child's copy of the write end closes as it runs the program: the read then ends.
    started_write.reset();
    char ignored = 0;
    while (::read(started_read.get(), &ignored, 1) < 0 && errno == EINTR) {
    }
  }
  ~ProgramInMemory() {
    input_.reset();
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  ProgramInMemory(const ProgramInMemory&) = delete;
  ProgramInMemory& operator=(const ProgramInMemory&) = delete;

  // What the process table says the process runs.
  std::string executable() const {
    std::error_code ec;
    return pid_ > 0 ? fs::read_symlink("/proc/" + std::to_string(pid_) + "/exe", ec).string() : std::string();
  }

 private:
  pid_t pid_ = -1;
  platform::UniqueFd input_;
};

TEST(RunningApps, TheRealProcessTableListsThisTestButNoProgramRunFromMemory) {
  const ProgramInMemory in_memory;
  ASSERT_TRUE(in_memory.executable().starts_with("/memfd:velmora-test-program")) << in_memory.executable();
  const auto names = app_names_from_paths(platform::running_executable_paths("/proc", std::chrono::seconds(5)));
  EXPECT_NE(std::find(names.begin(), names.end(), "test_running_apps"), names.end());
  for (const auto& name : names) EXPECT_FALSE(name.starts_with("memfd:")) << name;
}

}  // namespace
}  // namespace velmora::xray
