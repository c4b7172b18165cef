/*
 * Tests SystemProxy, which points the Internet Settings values of a file-backed platform::Registry
 * at the client's local proxy and later puts the user's own values back. The first set saves
 * ProxyEnable, ProxyServer, ProxyOverride and AutoConfigURL as JSON in proxy_backup.json, under
 * the folder given to init, and then writes the client's values. restore writes the saved values
 * back and deletes the backup. init has to come before set, restore and clear_if_ours. The fixture
 * gives every test a fresh registry file and runtime folder, and calls init in SetUp.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "connection/system_proxy.hpp"
#include "platform/unique_fd.hpp"
#include "support/file_writes.hpp"
#include "support/set_aside_copies.hpp"
#include "support/temp_dir.hpp"
#include "support/temp_home.hpp"
#include "util/atomic_file.hpp"
#include "util/fatal.hpp"

namespace velmora {
namespace {
namespace fs = std::filesystem;
using platform::RegType;
using platform::RegValue;

constexpr const char* kKey = platform::kInternetSettingsKey;
const std::string kOurs = xray::LocalPorts{}.proxy_address();

class SystemProxyTest : public ::testing::Test {
 protected:
  test::TempDir dir;
  platform::Registry reg{dir.path() / "registry.json"};
  SystemProxy proxy{reg};
  fs::path runtime = dir.path() / "runtime";
  fs::path backup = runtime / "proxy_backup.json";

  void SetUp() override { ASSERT_TRUE(proxy.init(runtime).ok()); }

  // A full set of user values that differ from the client's, so a restore can be told apart from a
  // set.
  void user_settings() {
    ASSERT_TRUE(reg.set(kKey, "ProxyEnable", RegValue::dword(1)).ok());
    ASSERT_TRUE(reg.set(kKey, "ProxyServer", RegValue::text("corp:8080")).ok());
    ASSERT_TRUE(reg.set(kKey, "ProxyOverride", RegValue::text("*.corp")).ok());
    ASSERT_TRUE(reg.set(kKey, "AutoConfigURL", RegValue::text("http://pac/")).ok());
  }
  // Both helpers unwrap the read result and give nullopt when the value is absent; text reads a
  // multi-string with its parts joined by line feeds, as TypedValueReads shows.
  std::optional<std::string> text(const char* name) { return *platform::read_text(reg, kKey, name); }
  std::optional<std::uint32_t> dword(const char* name) { return *platform::read_dword(reg, kKey, name); }
};

TEST_F(SystemProxyTest, SetThenRestoreGivesTheUserSettingsBack) {
  user_settings();
  ASSERT_TRUE(proxy.set(kOurs).ok());
  EXPECT_EQ(text("ProxyServer"), "127.0.0.1:1081");
  EXPECT_EQ(text("ProxyOverride"), std::string(kProxyBypassList));
  // The bypass list is pinned to 182 bytes, so any edit to the list has to update this number too.
  EXPECT_EQ(kProxyBypassList.size(), 182u);
  EXPECT_FALSE(text("AutoConfigURL"));
  EXPECT_EQ(dword("ProxyEnable"), 1u);
  // The backup keeps the four values in this fixed key order, with ProxyEnable as a number.
  EXPECT_EQ(
      *read_file(backup),
      R"({"proxy_enable":1,"proxy_server":"corp:8080","proxy_override":"*.corp","auto_config_url":"http://pac/"})");
  // A set sends two WinINet option notifications, in this order; the restore below sends two more,
  // which makes four in all.
  EXPECT_EQ(reg.wininet_options(), (std::vector<std::uint32_t>{39, 37}));

  ASSERT_TRUE(proxy.restore().ok());
  EXPECT_EQ(text("ProxyServer"), "corp:8080");
  EXPECT_EQ(text("ProxyOverride"), "*.corp");
  EXPECT_EQ(text("AutoConfigURL"), "http://pac/");
  EXPECT_EQ(dword("ProxyEnable"), 1u);
  EXPECT_FALSE(fs::exists(backup));
  EXPECT_EQ(reg.wininet_options().size(), 4u);
}

// A connect waits for every flush of the registry file: each change of the proxy, with the WinINet
// notification that announces it, is one rewrite, and a change that leaves the values as they are
// rewrites nothing but the notification.
TEST_F(SystemProxyTest, EachChangeOfTheProxyIsOneWriteOfTheRegistry) {
  user_settings();
  test::FileWrites writes(reg.file());
  ASSERT_TRUE(proxy.set(kOurs).ok());
  EXPECT_EQ(writes.take(), 1) << "set";
  EXPECT_EQ(reg.wininet_options(), (std::vector<std::uint32_t>{39, 37}));
  ASSERT_TRUE(proxy.set(kOurs).ok());
  EXPECT_EQ(writes.take(), 1) << "set again, while set";
  ASSERT_TRUE(proxy.restore().ok());
  EXPECT_EQ(writes.take(), 1) << "restore";
  EXPECT_EQ(reg.wininet_options().size(), 6u);

  // A direct apply of several values is one rewrite; repeating it with equal values rewrites
  // nothing.
  ASSERT_TRUE(reg.apply(kKey, {{"ProxyEnable", RegValue::dword(1)}, {"ProxyServer", RegValue::text(kOurs)}}).ok());
  EXPECT_EQ(writes.take(), 1);
  ASSERT_TRUE(reg.apply(kKey, {{"ProxyEnable", RegValue::dword(1)}, {"ProxyServer", RegValue::text(kOurs)}}).ok());
  EXPECT_EQ(writes.take(), 0) << "the same values again";
  // The restore deleted the backup, so clear_if_ours switches our proxy off itself and returns
  // true: ProxyEnable becomes 0 and ProxyServer is removed.
  ASSERT_TRUE(*proxy.clear_if_ours(kOurs));
  EXPECT_EQ(writes.take(), 1) << "clear";
  EXPECT_EQ(dword("ProxyEnable"), 0u);
  EXPECT_FALSE(text("ProxyServer"));
  // Worked count: two notifications each for set, set again, restore and clear make eight; the two
  // direct applies sent none.
  EXPECT_EQ(reg.wininet_options().size(), 8u);
}

// With no backup file, restore neither touches the values nor sends any notification.
TEST_F(SystemProxyTest, RestoreWithoutBackupChangesNothing) {
  user_settings();
  ASSERT_TRUE(proxy.restore().ok());
  EXPECT_EQ(text("ProxyServer"), "corp:8080");
  EXPECT_TRUE(reg.wininet_options().empty());
}

// The second set finds a backup already there and keeps it, even though the user's ProxyServer
// changed in between, yet it still writes the client's address.
TEST_F(SystemProxyTest, ExistingBackupIsNeverOverwritten) {
  user_settings();
  ASSERT_TRUE(proxy.set(kOurs).ok());
  std::string first = *read_file(backup);
  ASSERT_TRUE(reg.set(kKey, "ProxyServer", RegValue::text("other:1")).ok());
  ASSERT_TRUE(proxy.set(kOurs).ok());
  EXPECT_EQ(*read_file(backup), first);
  EXPECT_EQ(text("ProxyServer"), "127.0.0.1:1081");
}

// A ProxyServer already equal to the client's address is not taken for the user's setting. The
// backup records the proxy as off with no values at all, dropping ProxyOverride too, so the
// restore leaves the proxy switched off.
TEST_F(SystemProxyTest, SettingsAlreadyPointingAtTheClientAreSanitised) {
  ASSERT_TRUE(reg.set(kKey, "ProxyEnable", RegValue::dword(1)).ok());
  ASSERT_TRUE(reg.set(kKey, "ProxyServer", RegValue::text("127.0.0.1:1081")).ok());
  ASSERT_TRUE(reg.set(kKey, "ProxyOverride", RegValue::text("x")).ok());
  ASSERT_TRUE(proxy.set(kOurs).ok());
  EXPECT_EQ(*read_file(backup),
            R"({"proxy_enable":0,"proxy_server":null,"proxy_override":null,"auto_config_url":null})");
  ASSERT_TRUE(proxy.restore().ok());
  EXPECT_EQ(dword("ProxyEnable"), 0u);
  EXPECT_FALSE(text("ProxyServer"));
  EXPECT_FALSE(text("ProxyOverride"));
}

// Values that were absent before the set are saved as null, and they stay absent after the restore
// rather than being written as 0.
TEST_F(SystemProxyTest, MissingProxyEnableIsRestoredAsMissing) {
  ASSERT_TRUE(proxy.set(kOurs).ok());
  EXPECT_EQ(*read_file(backup),
            R"({"proxy_enable":null,"proxy_server":null,"proxy_override":null,"auto_config_url":null})");
  ASSERT_TRUE(proxy.restore().ok());
  EXPECT_FALSE(dword("ProxyEnable"));
  EXPECT_FALSE(text("ProxyServer"));
}

TEST_F(SystemProxyTest, TypedValueReads) {
  struct Case {
    RegValue value;
    bool ok;
    std::optional<std::uint32_t> number;
  };
  // A big-endian DWORD 0,0,0,1 reads as 1 and a little-endian 2,0,0,0 reads as 2; a DWORD of three
  // bytes, or a text value, is a read error, not an absent value.
  const Case cases[] = {
      {RegValue{RegType::DwordBigEndian, {0, 0, 0, 1}}, true, 1},
      {RegValue{RegType::Dword, {2, 0, 0, 0}}, true, 2},
      {RegValue{RegType::Dword, {1, 0, 0}}, false, {}},
      {RegValue::text("1"), false, {}},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(reg.set(kKey, "ProxyEnable", c.value).ok());
    auto r = platform::read_dword(reg, kKey, "ProxyEnable");
    ASSERT_EQ(r.ok(), c.ok);
    if (c.ok) {
      EXPECT_EQ(*r, c.number);
    }
  }
  // A ProxyEnable that cannot be read as a number makes set fail before anything is saved or
  // written.
  ASSERT_TRUE(reg.set(kKey, "ProxyEnable", RegValue::text("1")).ok());
  EXPECT_FALSE(proxy.set(kOurs).ok());
  EXPECT_FALSE(fs::exists(backup));
  EXPECT_FALSE(text("ProxyServer"));
  // A multi-string holding a and b with its closing nulls reads back as its parts joined by a line
  // feed.
  ASSERT_TRUE(reg.set(kKey, "M", RegValue::text(std::string("a\0b\0\0", 5), RegType::MultiSz)).ok());
  EXPECT_EQ(text("M"), "a\nb");
}

TEST_F(SystemProxyTest, ClearIfOurs) {
  struct Case {
    std::uint32_t enable;
    std::string server;
    bool cleared;
  };
  const Case cases[] = {
      {1, "127.0.0.1:1081", true},         {1, "  http://http://127.0.0.1:1081 ", true},
      {1, "HTTP://127.0.0.1:1081", false}, {1, "127.0.0.1:1081/", false},
      {2, "127.0.0.1:1081", false},        {1, "corp:8080", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.server);
    ASSERT_TRUE(reg.set(kKey, "ProxyEnable", RegValue::dword(c.enable)).ok());
    ASSERT_TRUE(reg.set(kKey, "ProxyServer", RegValue::text(c.server)).ok());
    auto r = proxy.clear_if_ours(kOurs);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, c.cleared);
    // A cleared proxy loses its ProxyServer; a proxy left alone keeps it.
    EXPECT_EQ(text("ProxyServer").has_value(), !c.cleared);
  }
  ASSERT_TRUE(reg.set(kKey, "ProxyEnable", RegValue::dword(1)).ok());
  ASSERT_TRUE(reg.set(kKey, "ProxyServer", RegValue::text("127.0.0.1:1081")).ok());
  // While a backup file is present, clear_if_ours leaves our proxy in place and returns false.
  ASSERT_TRUE(write_file_atomic(backup, "{}").ok());
  EXPECT_FALSE(*proxy.clear_if_ours(kOurs));
}

TEST_F(SystemProxyTest, CorruptBackupIsMovedAsideAndOurProxySwitchedOff) {
  ASSERT_TRUE(reg.set(kKey, "ProxyEnable", RegValue::dword(1)).ok());
  ASSERT_TRUE(reg.set(kKey, "ProxyServer", RegValue::text("127.0.0.1:1081")).ok());
  ASSERT_TRUE(write_file_atomic(backup, "{not json").ok());
  // Restore fails on the corrupt backup but still switches our proxy off. It moves the file to
  // .bad, so the next restore finds no backup and succeeds.
  EXPECT_FALSE(proxy.restore().ok());
  EXPECT_EQ(dword("ProxyEnable"), 0u);
  EXPECT_FALSE(fs::exists(backup));
  EXPECT_TRUE(fs::exists(backup.string() + ".bad"));
  EXPECT_TRUE(proxy.restore().ok());
}

TEST_F(SystemProxyTest, ACorruptBackupSwitchesOffTheProxyWhereTheClientLastPointedIt) {
  // Our address is recognised by the address of the last set, here port 2081, so the
  // corrupt-backup path switches it off and removes it as well.
  ASSERT_TRUE(proxy.set("127.0.0.1:2081").ok());
  ASSERT_TRUE(write_file_atomic(backup, "{not json").ok());
  EXPECT_FALSE(proxy.restore().ok());
  EXPECT_EQ(dword("ProxyEnable"), 0u);
  EXPECT_FALSE(text("ProxyServer"));
}

TEST_F(SystemProxyTest, UnreadableBackupIsAnError) {
  // A folder at the backup path cannot be read, and restore reports this as an error.
  fs::create_directories(backup);
  EXPECT_FALSE(proxy.restore().ok());
}

TEST_F(SystemProxyTest, ValuesThatAreNotUtf8AreRestoredByteForByte) {
  const std::string server("corp\xff\xfe:8080", 11);
  const std::string bypass("*.caf\xe9", 6);
  ASSERT_TRUE(reg.set(kKey, "ProxyEnable", RegValue::dword(1)).ok());
  ASSERT_TRUE(reg.set(kKey, "ProxyServer", RegValue::text(server)).ok());
  ASSERT_TRUE(reg.set(kKey, "ProxyOverride", RegValue::text(bypass)).ok());
  ASSERT_TRUE(reg.set(kKey, "AutoConfigURL", RegValue::text("http://pac/ü")).ok());
  ASSERT_TRUE(proxy.set(kOurs).ok());
  // Bytes that are not valid UTF-8 are saved as an object holding each byte as two lower-case hex
  // digits; valid UTF-8, such as the ü, stays a plain string.
  EXPECT_EQ(
      *read_file(backup),
      R"({"proxy_enable":1,"proxy_server":{"hex":"636f7270fffe3a38303830"},"proxy_override":{"hex":"2a2e636166e9"},)"
      R"("auto_config_url":"http://pac/ü"})");
  ASSERT_TRUE(proxy.restore().ok());
  EXPECT_EQ(text("ProxyServer"), server);
  EXPECT_EQ(text("ProxyOverride"), bypass);
  EXPECT_EQ(text("AutoConfigURL"), "http://pac/ü");
}

TEST(ProxySnapshot, ParsesTextsAndHexBytesAndRefusesOtherValues) {
  // An unknown top-level key is ignored. Each value must be a string, null, or an object whose
  // only key, hex, holds an even count of hex digits.
  auto parsed = ProxySnapshot::parse(R"({"proxy_server":{"hex":"41ff"},"proxy_override":"x","extra":1})");
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  EXPECT_EQ(parsed->proxy_server, std::string("A\xff", 2));
  EXPECT_EQ(parsed->proxy_override, "x");
  for (const char* bad : {R"({"proxy_server":{"hex":"4"}})", R"({"proxy_server":{"hex":"zz"}})",
                          R"({"proxy_server":{"hex":"41","more":1}})", R"({"proxy_server":{"bytes":"41"}})",
                          R"({"proxy_server":{"hex":65}})", R"({"proxy_server":1})"}) {
    auto r = ProxySnapshot::parse(bad);
    ASSERT_FALSE(r.ok()) << bad;
    // Every malformed shape gets this same message, naming the key.
    EXPECT_EQ(r.error(), "proxy_server: expected a string or null");
  }
}

// A backup that is not a file of ours is never applied: a proxy still pointing at the client is switched
// off, whatever stood there is kept aside (whatever an earlier set-aside left beside it: a copy that
// stayed in place kept every later backup from being taken), and the restore never waits on it.
TEST_F(SystemProxyTest, ABackupThatIsALinkOrSpecialFileIsNotApplied) {
  // This file stays untouched through every case, as the check at the end shows.
  const fs::path outside = dir.path() / "elsewhere.json";
  const std::string foreign =
      R"({"proxy_enable":1,"proxy_server":"evil:1","proxy_override":null,"auto_config_url":null})";
  ASSERT_TRUE(write_file_atomic(outside, foreign).ok());
  struct Case {
    const char* name;
    std::function<void()> plant;
  };
  const Case cases[] = {
      {"link to a valid backup", [&] { fs::create_symlink(outside, backup); }},
      {"link to /dev/zero", [&] { fs::create_symlink("/dev/zero", backup); }},
      {"FIFO", [&] { ASSERT_EQ(::mkfifo(backup.c_str(), 0600), 0); }},
      {"over the size limit",
       [&] { ASSERT_TRUE(write_file_atomic(backup, foreign + std::string(4u << 20, ' ')).ok()); }},
      {"a cut file", [&] { ASSERT_TRUE(write_file_atomic(backup, R"({"proxy_enable":1,)").ok()); }},
  };
  for (const auto& c : cases) {
    for (const auto& older : test::kOlderCopies) {
      SCOPED_TRACE(std::string(c.name) + ", " + older.name);
      // An earlier set-aside copy of each kind is planted first, so the new set-aside copy must be
      // kept beside it.
      test::plant_older_copy(backup, older.kind);
      ASSERT_TRUE(reg.set(kKey, "ProxyEnable", RegValue::dword(1)).ok());
      ASSERT_TRUE(reg.set(kKey, "ProxyServer", RegValue::text("127.0.0.1:1081")).ok());
      c.plant();
      // The planted kind is read without following links, so set_aside_as can check that the
      // set-aside copy has that same kind.
      const auto planted = fs::symlink_status(backup).type();
      EXPECT_FALSE(proxy.restore().ok());
      EXPECT_EQ(dword("ProxyEnable"), 0u);
      EXPECT_FALSE(text("ProxyServer"));
      // Nothing may remain at the backup path, not even a link.
      EXPECT_FALSE(fs::exists(fs::symlink_status(backup)));
      EXPECT_TRUE(test::set_aside_as(backup, planted));
      if (older.kind == test::OlderCopy::Folder) {
        EXPECT_TRUE(test::older_folder_kept(backup));
      }
      // The next set takes a fresh backup in place of the removed one, and the restore applies it.
      ASSERT_TRUE(proxy.set(kOurs).ok());
      EXPECT_TRUE(proxy.restore().ok()) << "the next connect takes its own backup";
    }
  }
  EXPECT_EQ(*read_file(outside), foreign);
}

TEST_F(SystemProxyTest, ARegistryFileOfAnotherShapeDoesNotStopTheRestore) {
  user_settings();
  ASSERT_TRUE(proxy.set(kOurs).ok());
  // After the set, the registry file is overwritten with JSON of an unknown shape.
  ASSERT_TRUE(write_file_atomic(reg.file(), R"({"keys":[]})").ok());
  ASSERT_TRUE(proxy.restore().ok());
  EXPECT_EQ(text("ProxyServer"), "corp:8080");
  EXPECT_FALSE(fs::exists(backup));
  // The odd file is kept as .bad, and a fresh store receives the restored values.
  EXPECT_EQ(*read_file(reg.file().string() + ".bad"), R"({"keys":[]})");
}

// The registry store's lock file holds nothing: anything but a plain file at its path is set aside and
// a fresh one made, a link never followed, so that no connect, restore at start, watchdog restore or
// crash restore fails for good on it.
TEST_F(SystemProxyTest, ALockFileOfAnotherKindIsSetAsideAndTheProxyStillChanges) {
  const fs::path lock = reg.file().string() + ".lock";
  const fs::path outside = dir.path() / "elsewhere";
  const fs::path outside_folder = dir.path() / "elsewhere-folder";
  const fs::path never = dir.path() / "never-made";
  test::write_text(outside, "not the lock");
  fs::create_directory(outside_folder);
  struct Case {
    const char* name;
    std::function<void()> plant;
  };
  const Case cases[] = {
      {"an empty folder", [&] { fs::create_directory(lock); }},
      {"a folder with a file inside",
       [&] {
         fs::create_directory(lock);
         test::write_text(lock / "inside", "x");
       }},
      {"a dangling link", [&] { fs::create_symlink(never, lock); }},
      {"a looping link", [&] { fs::create_symlink(lock, lock); }},
      {"a link to a file elsewhere", [&] { fs::create_symlink(outside, lock); }},
      {"a link to a folder elsewhere", [&] { fs::create_directory_symlink(outside_folder, lock); }},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0); }},
  };
  // The operations run in this order for every case, so each restore follows a set that took a
  // backup.
  const std::pair<const char*, std::function<Result<void, std::string>()>> operations[] = {
      {"set", [&] { return proxy.set(kOurs); }},
      {"restore", [&] { return proxy.restore(); }},
      {"set again", [&] { return proxy.set(kOurs); }},
      {"crash restore", [&] { return proxy.restore_on_crash(); }},
  };
  user_settings();
  for (const auto& c : cases) {
    for (const auto& older : test::kOlderCopies) {
      for (const auto& [operation, run] : operations) {
        SCOPED_TRACE(std::string(c.name) + ", " + older.name + ", " + operation);
        // Each run starts from a clean lock path, then plants an older copy and then the case's
        // object.
        fs::remove_all(lock);
        test::plant_older_copy(lock, older.kind);
        c.plant();
        const auto planted = fs::symlink_status(lock).type();
        auto done = run();
        ASSERT_TRUE(done.ok()) << done.error();
        // Whatever the operation, a regular lock file stands at the path afterwards, and the
        // planted object has been set aside.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(lock)));
        EXPECT_TRUE(test::set_aside_as(lock, planted));
        if (older.kind == test::OlderCopy::Folder) {
          EXPECT_TRUE(test::older_folder_kept(lock));
        }
        // Set operations leave our server and a backup in place; restores give back corp:8080 and
        // delete the backup.
        const bool ours = std::string_view(operation).starts_with("set");
        EXPECT_EQ(text("ProxyServer"), ours ? kOurs : "corp:8080");
        EXPECT_EQ(fs::exists(backup), ours);
      }
    }
  }
  // Nothing outside the lock path is changed through the links, and the dangling link's target is
  // never created.
  EXPECT_EQ(test::file_text(outside), "not the lock");
  EXPECT_TRUE(fs::is_empty(outside_folder));
  EXPECT_FALSE(fs::exists(fs::symlink_status(never)));
}

TEST_F(SystemProxyTest, TheCrashRestoreGivesUpOnLocksHeldElsewhere) {
  user_settings();
  ASSERT_TRUE(proxy.set(kOurs).ok());
  // The store's lock stays taken (by the code that failed, say), and another proxy change waits behind
  // it with the proxy's own lock: the crash restore must come back rather than queue up.
  platform::UniqueFd held(::open((reg.file().string() + ".lock").c_str(), O_RDWR | O_CLOEXEC));
  // With LOCK_NB, flock takes the exclusive lock at once or fails, so the test itself never blocks
  // here.
  ASSERT_EQ(::flock(held.get(), LOCK_EX | LOCK_NB), 0);
  // This restore waits behind the held lock and finishes once the lock is released.
  std::thread other([&] { EXPECT_TRUE(proxy.restore().ok()); });
  // The crash restore returns an error instead of queuing behind the held locks.
  EXPECT_FALSE(proxy.restore_on_crash().ok());
  // Closing the descriptor drops the flock, which lets the waiting thread restore the user's value
  // and delete the backup.
  held.reset();
  other.join();
  EXPECT_EQ(text("ProxyServer"), "corp:8080");
  EXPECT_FALSE(fs::exists(backup));
}

TEST(SystemProxyDeathTest, TheFatalPathEndsWhileTheRegistryLockIsHeld) {
  test::TempDir dir;
  const fs::path registry = dir.path() / "registry.json";
  // Inside the death test, the process-wide functions use the registry file named in
  // VELMORA_REGISTRY_FILE. With its lock held, the crash hook has to return so that fatal still
  // prints its message, and the expected output is that one line alone.
  EXPECT_DEATH(
      {
        ::setenv("VELMORA_REGISTRY_FILE", registry.c_str(), 1);
        ASSERT_TRUE(sysproxy_init(dir.path() / "runtime").ok());
        ASSERT_TRUE(set_system_proxy(kOurs).ok());
        platform::UniqueFd held(::open((registry.string() + ".lock").c_str(), O_RDWR | O_CLOEXEC));
        ASSERT_EQ(::flock(held.get(), LOCK_EX | LOCK_NB), 0);
        set_crash_hook([] { (void)sysproxy_restore_on_crash(); });
        fatal("invariant broken");
      },
      "^velmora: fatal: invariant broken\n$");
}

TEST(SystemProxyInit, ALinkInPlaceOfTheFolderIsRefused) {
  test::TempDir dir;
  platform::Registry reg(dir.path() / "r.json");
  SystemProxy proxy(reg);
  fs::create_directories(dir.path() / "elsewhere");
  fs::create_directory_symlink(dir.path() / "elsewhere", dir.path() / "runtime");
  // init refuses a link in place of the folder and leaves no backup path behind; a later init on a
  // new path still succeeds and creates the folder with mode 0700.
  auto init = proxy.init(dir.path() / "runtime");
  ASSERT_FALSE(init.ok());
  EXPECT_EQ(init.error(), (dir.path() / "runtime").string() + " is a symbolic link or not a folder");
  EXPECT_FALSE(proxy.backup_path());
  ASSERT_TRUE(proxy.init(dir.path() / "fresh").ok());
  struct stat st {};
  ASSERT_EQ(::stat((dir.path() / "fresh").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// A process that hosts one client after another, each in a home of its own, gives each client the
// registry store and the backup of its own home.
TEST(SystemProxyInstance, EachHomeHasItsOwnStoreAndBackup) {
  for (const char* user_proxy : {"first.example:3128", "second.example:8080"}) {
    SCOPED_TRACE(user_proxy);
    test::TempHome home;
    // Registry::current follows the active home, so each pass of the loop gets that home's store.
    platform::Registry& registry = platform::Registry::current();
    EXPECT_EQ(registry.file(), home.registry_file());
    ASSERT_TRUE(registry.set(platform::kInternetSettingsKey, "ProxyServer", RegValue::text(user_proxy)).ok());
    ASSERT_TRUE(sysproxy_init(home.runtime_folder()).ok());
    ASSERT_TRUE(set_system_proxy(kOurs).ok());
    EXPECT_TRUE(fs::exists(home.runtime_folder() / "proxy_backup.json"));
    // The crash restore gives back the user's proxy and deletes this home's backup before the next
    // home starts.
    ASSERT_TRUE(sysproxy_restore_on_crash().ok());
    EXPECT_EQ(platform::read_text(registry, platform::kInternetSettingsKey, "ProxyServer").value_or(std::nullopt),
              user_proxy);
    EXPECT_FALSE(fs::exists(home.runtime_folder() / "proxy_backup.json"));
  }
}

TEST(SystemProxyInit, UninitialisedAndFirstFolderWins) {
  test::TempDir dir;
  platform::Registry reg(dir.path() / "r.json");
  SystemProxy proxy(reg);
  // Before init, every operation fails with the same message.
  EXPECT_EQ(proxy.restore().error(), "sysproxy not initialised");
  EXPECT_EQ(proxy.set(kOurs).error(), "sysproxy not initialised");
  EXPECT_EQ(proxy.clear_if_ours(kOurs).error(), "sysproxy not initialised");
  ASSERT_TRUE(proxy.init(dir.path() / "a").ok());
  // A second init succeeds and even creates its folder, but the backup path stays in the first
  // folder.
  ASSERT_TRUE(proxy.init(dir.path() / "b").ok());
  EXPECT_TRUE(fs::is_directory(dir.path() / "b"));
  EXPECT_EQ(proxy.backup_path(), dir.path() / "a" / "proxy_backup.json");
}

}  // namespace
}  // namespace velmora
