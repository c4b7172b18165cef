#include "app/watchdog.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

#include "platform/registry.hpp"
#include "support/temp_dir.hpp"
#include "util/atomic_file.hpp"
#include "util/fatal.hpp"

namespace velmora {
namespace {
namespace fs = std::filesystem;
using platform::RegValue;

constexpr const char* kKey = platform::kInternetSettingsKey;

// The watchdog runs where nobody reads its report: whatever it finds, it puts back what it can and the
// process ends with 0, even past a damaged registry file or a backup that is not a file of ours.
TEST(WatchdogDeathTest, RestoresWhatItCanAndAlwaysExitsWithZero) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& registry, const fs::path& backup)> damage;
    std::optional<std::string> server;  // ProxyServer afterwards
  };
  const std::string backup_text =
      R"({"proxy_enable":1,"proxy_server":"corp:3128","proxy_override":null,"auto_config_url":null})";
  const Case cases[] = {
      {"nothing damaged", [](const fs::path&, const fs::path&) {}, "corp:3128"},
      {"registry of another shape",
       [](const fs::path& registry, const fs::path&) {
         ASSERT_TRUE(write_file_atomic(registry, R"({"keys":[]})").ok());
       },
       "corp:3128"},
      {"registry with text for a number",
       [](const fs::path& registry, const fs::path&) {
         // The type is text where a number is expected, yet the proxy still ends up restored from
         // the backup.
         ASSERT_TRUE(write_file_atomic(registry, R"({"keys":{"K":{"N":{"type":"4","hex":"01000000"}}}})").ok());
       },
       "corp:3128"},
      {"registry is a FIFO",
       [](const fs::path& registry, const fs::path&) {
         fs::remove(registry);
         ASSERT_EQ(::mkfifo(registry.c_str(), 0600), 0);
       },
       "corp:3128"},
      {"backup is a link",
       [](const fs::path&, const fs::path& backup) {
         fs::rename(backup, backup.string() + ".elsewhere");
         // The backup becomes a symbolic link to the real file; it is not read through, and
         // ProxyServer ends up unset rather than left at the client's address.
         fs::create_symlink(backup.string() + ".elsewhere", backup);
       },
       std::nullopt},
      {"backup is not JSON",
       [](const fs::path&, const fs::path& backup) { ASSERT_TRUE(write_file_atomic(backup, "{").ok()); }, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const fs::path registry = dir.path() / "state" / "registry.json";
    const fs::path runtime = dir.path() / "runtime";
    platform::Registry reg(registry);
    ASSERT_TRUE(reg.set(kKey, "ProxyEnable", RegValue::dword(1)).ok());
    ASSERT_TRUE(reg.set(kKey, "ProxyServer", RegValue::text("127.0.0.1:1081")).ok());
    ASSERT_TRUE(write_file_atomic(runtime / "proxy_backup.json", backup_text).ok());
    c.damage(registry, runtime / "proxy_backup.json");

    // Process id 0 names no process: the watchdog restores at once.
    EXPECT_EXIT(
        {
          ::setenv("VELMORA_REGISTRY_FILE", registry.c_str(), 1);
          install_terminate_handler();
          std::exit(watchdog_main({"velmora", "--restore-proxy", "0", runtime.string()}));
        },
        ::testing::ExitedWithCode(0), "");
    // EXPECT_EXIT ran the watchdog in a child, so the setenv there never touched this process; the
    // registry is read back here from the same file.
    EXPECT_EQ(*platform::read_text(reg, kKey, "ProxyServer"), c.server);
    // symlink_status does not follow links, so a link left in the backup's place, dangling or not,
    // also fails this check.
    EXPECT_FALSE(fs::exists(fs::symlink_status(runtime / "proxy_backup.json")));
  }
}

// The program the client starts: it waits for the client's process to end, however it ends, then puts
// the user's proxy back.
TEST(WatchdogProgram, WaitsForTheClientThenRestores) {
  test::TempDir dir;
  const fs::path registry = dir.path() / "registry.json";
  const fs::path runtime = dir.path() / "runtime";
  platform::Registry reg(registry);
  ASSERT_TRUE(reg.set(kKey, "ProxyEnable", RegValue::dword(1)).ok());
  ASSERT_TRUE(reg.set(kKey, "ProxyServer", RegValue::text("127.0.0.1:1081")).ok());
  ASSERT_TRUE(
      write_file_atomic(runtime / "proxy_backup.json",
                        R"({"proxy_enable":1,"proxy_server":"corp:3128","proxy_override":null,"auto_config_url":null})")
          .ok());

  int client_alive[2];
  // O_CLOEXEC keeps the write end out of the exec'd watchdog; if it held that end, the client's
  // read would never see end of file and both waits below would hang.
  ASSERT_EQ(::pipe2(client_alive, O_CLOEXEC), 0);
  const pid_t client = ::fork();
  // The child plays the client: it blocks in read until every write end is closed, then exits with
  // 0.
  if (client == 0) {
    ::close(client_alive[1]);
    char byte;
    (void)!::read(client_alive[0], &byte, 1);
    ::_exit(0);
  }
  ::close(client_alive[0]);
  const pid_t watchdog = ::fork();
  if (watchdog == 0) {
    ::setenv("VELMORA_REGISTRY_FILE", registry.c_str(), 1);
    const std::string pid = std::to_string(client);
    ::execl(VELMORA_WATCHDOG_EXE, VELMORA_WATCHDOG_EXE, "--restore-proxy", pid.c_str(), runtime.c_str(), nullptr);
    ::_exit(127);
  }

  ::close(client_alive[1]);
  // Closing the parent's write end just above is what lets the client's read return; the watchdog
  // is expected to see that process end and then restore.
  ASSERT_EQ(::waitpid(client, nullptr, 0), client);
  int status = 0;
  ASSERT_EQ(::waitpid(watchdog, &status, 0), watchdog);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(*platform::read_text(reg, kKey, "ProxyServer"), "corp:3128");
  EXPECT_FALSE(fs::exists(runtime / "proxy_backup.json"));
}

// After watchdog_main returns from a call missing its process id and folder, fatal must still end
// the process with 0 while printing its message.
TEST(WatchdogDeathTest, AFatalErrorInWatchdogModeStillExitsWithZero) {
  EXPECT_EXIT(
      {
        install_terminate_handler();
        (void)watchdog_main({"velmora", "--restore-proxy"});
        fatal("broken");
      },
      ::testing::ExitedWithCode(0), "velmora: fatal: broken");
}

}  // namespace
}  // namespace velmora
