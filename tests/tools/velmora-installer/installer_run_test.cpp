// The installer run on its own, as the client hands over to it: the package on descriptor 3, the
// lifeline on 4 (closed at once, as when the client has ended), and one more descriptor it was given
// by mistake on 5. Whatever happens, a client runs afterwards: the new one, or the old one with the
// reason in its note.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/eventually.hpp"
#include "support/fake_update_server.hpp"
#include "support/files.hpp"
#include "support/read_only_folder.hpp"
#include "support/temp_dir.hpp"

namespace velmora {
namespace {
namespace fs = std::filesystem;

class InstallerRun : public ::testing::Test {
 protected:
  test::TempDir folder;   // the installed client
  test::TempDir records;  // what the started clients noted
  fs::path client = folder.path() / "velmora";
  fs::path note = records.path() / "update-failure";
  fs::path starts = records.path() / "starts";

  void SetUp() override {
    write_file(client, client_script("old"), 0755);
    write_file(folder.path() / "xray", "old core", 0755);
  }

  // A client that notes its start, its name and each descriptor above 2 it holds.
  std::string client_script(const std::string& name) const {
    return "#!/bin/sh\nfds=''\nfor fd in 3 4 5 6 7 8 9; do [ -e /proc/$$/fd/$fd ] && fds=\"$fds $fd\"; done\n"
           "echo \"" +
           name + "$fds\" >> '" + starts.string() + "'\n";
  }

  static void write_file(const fs::path& path, const std::string& text, unsigned mode) {
    test::write_text(path, text);
    fs::permissions(path, static_cast<fs::perms>(mode));
  }

  std::string package_of(const std::string& client_text) const {
    return test::ustar_archive({{"velmora", client_text, 0755}, {"xray", "new core", 0755}});
  }

  // Runs the installer to its end and returns its exit status.
  int run(const std::string& package) {
    const int memfd = ::memfd_create("package", MFD_CLOEXEC);
    EXPECT_EQ(::write(memfd, package.data(), package.size()), static_cast<ssize_t>(package.size()));
    int lifeline[2];
    EXPECT_EQ(::pipe2(lifeline, O_CLOEXEC), 0);
    int stray[2];
    EXPECT_EQ(::pipe2(stray, O_CLOEXEC), 0);
    const std::string client_arg = client.string(), note_arg = note.string();
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(lifeline[1]);
      // Moved above 3-5 first: with nothing but the standard streams open they are 3 and up
      // themselves, so one could be installed over another, and dup2 onto itself keeps close-on-exec.
      const int sources[] = {memfd, lifeline[0], stray[0]};
      int moved[3];
      for (int i = 0; i < 3; ++i) moved[i] = ::fcntl(sources[i], F_DUPFD_CLOEXEC, 6);
      for (int i = 0; i < 3; ++i) ::dup2(moved[i], 3 + i);
      ::execl(VELMORA_INSTALLER_EXE, VELMORA_INSTALLER_EXE, "--client", client_arg.c_str(), "--note", note_arg.c_str(),
              static_cast<char*>(nullptr));
      ::_exit(126);
    }
    for (int fd : {memfd, lifeline[0], lifeline[1], stray[0], stray[1]}) ::close(fd);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // The one client start noted, once it has been.
  std::string started() const {
    EXPECT_TRUE(test::eventually([&] { return test::file_text(starts).ends_with("\n"); }));
    return test::file_text(starts);
  }

  void expect_old_files() const {
    EXPECT_EQ(test::file_text(client), client_script("old"));
    EXPECT_EQ(test::file_text(folder.path() / "xray"), "old core");
    EXPECT_EQ(test::mode_of(client), 0755u);
    for (const auto& entry : fs::directory_iterator(folder.path()))
      EXPECT_TRUE(entry.path().filename() == "velmora" || entry.path().filename() == "xray") << entry.path();
  }
};

TEST_F(InstallerRun, TheNewClientStartsWithNothingButItsStandardStreams) {
  EXPECT_EQ(run(package_of(client_script("new"))), 0);
  EXPECT_EQ(started(), "new\n");
  EXPECT_EQ(test::file_text(folder.path() / "xray"), "new core");
  EXPECT_FALSE(fs::exists(note));
  for (const auto& entry : fs::directory_iterator(folder.path()))
    EXPECT_EQ(entry.path().extension(), "") << "left behind: " << entry.path();
}

TEST_F(InstallerRun, AFailedInstallPutsTheOldClientBackAndStartsItWithTheReason) {
  const std::string good = package_of(client_script("new"));
  struct Case {
    const char* name;
    std::string package;
    std::string reason;
  };
  const Case cases[] = {
      // Cut after the signature check: only the installer can find out.
      {"cut in a file", good.substr(0, 700), "the package ends early"},
      {"cut between files", good.substr(0, 1024), "the package ends early"},
      {"nothing", "", "the package ends early"},
      // Unpacked whole, but the new client is no program: the files that were there go back.
      {"a new client that cannot start", package_of("not a program"),
       "the new version did not start: Exec format error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(starts);
    fs::remove(note);
    EXPECT_EQ(run(c.package), 1);
    EXPECT_EQ(started(), "old\n");
    EXPECT_EQ(test::file_text(note), c.reason);
    expect_old_files();
  }
}

TEST_F(InstallerRun, AFolderTheUserCannotWriteIsLeftAloneAndTheOldClientComesBack) {
  test::ReadOnlyFolder read_only(folder.path());
  if (!read_only.ok()) GTEST_SKIP() << "this file system cannot make a folder read-only for root";
  EXPECT_EQ(run(package_of(client_script("new"))), 1);
  EXPECT_EQ(started(), "old\n");
  EXPECT_TRUE(test::file_text(note).starts_with(folder.path().string() + " cannot be written: "))
      << test::file_text(note);
  expect_old_files();
}

// The cases above once more, from a process with nothing but its standard streams open: the
// descriptors made for the installer are then the very ones it is handed them on (a test runner
// leaves others open).
TEST(InstallerRunAlone, TheCasesHoldWithOnlyTheStandardStreamsOpen) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close_range(3, ~0U, 0);
    ::execl("/proc/self/exe", "test_installer_run", "--gtest_filter=InstallerRun.*", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the cases failed; their output is above";
}

}  // namespace
}  // namespace velmora
