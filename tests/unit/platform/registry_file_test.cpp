/*
 * Tests the registry store that keeps keys as a JSON file. Each test points a Registry at
 * state/registry.json inside a fresh temporary folder, sets, applies and reads values through it,
 * and inspects the file, its permissions and its set-aside copies directly. Malformed or foreign
 * files are planted before the first call to check that the store sets them aside and starts
 * empty. A second descriptor holding flock on the .lock sibling checks that a held lock ends calls
 * with ETIMEDOUT instead of blocking.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <thread>

#include "platform/registry.hpp"
#include "platform/unique_fd.hpp"
#include "support/set_aside_copies.hpp"
#include "support/temp_dir.hpp"
#include "util/atomic_file.hpp"

namespace velmora::platform {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kKey = kInternetSettingsKey;

class RegistryFile : public ::testing::Test {
 protected:
  // Members are built in declaration order, so dir exists before file is derived from it, and reg
  // is constructed last with the final path.
  test::TempDir dir;
  fs::path file = dir.path() / "state" / "registry.json";
  fs::path bad = file.string() + ".bad";
  Registry reg{file};

  // Writes go through write_file_atomic, so a planted text lands whole. A failed ASSERT here
  // returns only from this helper, not from the test.
  void write(const std::string& text) { ASSERT_TRUE(write_file_atomic(file, text).ok()); }
};

TEST_F(RegistryFile, IsWrittenCompactInAPrivateFolderAndReadBack) {
  ASSERT_TRUE(reg.set(kKey, "ProxyEnable", RegValue::dword(1)).ok());
  reg.record_wininet_option(39);
  // The expected text is compact, with no spaces and keys before wininet. The backslashes of the
  // key are doubled by JSON escaping. dword(1) is stored as the four bytes 01 00 00 00, low byte
  // first, with type 4.
  EXPECT_EQ(*read_file(file), std::string(R"({"keys":{")") +
                                  R"(Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings)" +
                                  R"(":{"ProxyEnable":{"hex":"01000000","type":4}}},"wininet":[39]})");
  struct stat st {};
  ASSERT_EQ(::stat(file.parent_path().c_str(), &st), 0);
  // Masking with 0777 drops the file-type bits, leaving only the permission bits: the folder must
  // be 0700 and the file 0600.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(**read_dword(reg, kKey, "ProxyEnable"), 1u);
}

// Several values changed at once: the ones set are there, the ones removed gone (a missing one is no
// error), the others of the key kept.
TEST_F(RegistryFile, ChangesAppliedTogetherSetAndRemoveInOneWrite) {
  ASSERT_TRUE(reg.set(kKey, "AutoConfigURL", RegValue::text("http://wpad/proxy.pac")).ok());
  ASSERT_TRUE(reg.set(kKey, "Kept", RegValue::dword(7)).ok());
  // An entry with std::nullopt removes that value, and any other entry sets it. All four changes
  // go to the key in one call.
  ASSERT_TRUE(reg.apply(kKey, {{"ProxyServer", RegValue::text("127.0.0.1:1081")},
                               {"AutoConfigURL", std::nullopt},
                               {"NeverThere", std::nullopt},
                               {"ProxyEnable", RegValue::dword(1)}})
                  .ok());
  EXPECT_EQ(**reg.get(kKey, "ProxyServer"), RegValue::text("127.0.0.1:1081"));
  EXPECT_EQ(**read_dword(reg, kKey, "ProxyEnable"), 1u);
  EXPECT_FALSE(reg.get(kKey, "AutoConfigURL")->has_value());
  EXPECT_EQ(**read_dword(reg, kKey, "Kept"), 7u);
  // Removing from a key that was never created must still succeed.
  ASSERT_TRUE(reg.apply("Software\\Other", {{"Gone", std::nullopt}}).ok()) << "a key that does not exist yet";
}

// Files the store did not write: each one is kept aside, whatever an earlier set-aside left beside it,
// the store starts empty and stays usable, and nothing throws (a throw here used to hang the crash path
// on the store's own lock).
TEST_F(RegistryFile, AFileOfAnotherShapeIsKeptAsideAndTheStoreStartsEmpty) {
  const fs::path outside = dir.path() / "elsewhere.json";
  ASSERT_TRUE(write_file_atomic(outside, R"({"keys":{"K":{"N":{"type":1,"hex":"41"}}}})").ok());
  const std::string key = kKey;
  struct Case {
    const char* name;
    std::function<void()> plant;
  };
  // The closure copies t because the planting lambda is stored in cases and runs after text() has
  // returned.
  auto text = [&](std::string t) { return [this, t] { write(t); }; };
  const Case cases[] = {
      {"keys is a list", text(R"({"keys":[]})")},
      {"a key is a string", text(R"({"keys":{"K":"x"}})")},
      {"a value is a string", text(R"({"keys":{"K":{"N":"x"}}})")},
      {"a type is not a number", text(R"({"keys":{"K":{"N":{"type":"4","hex":"01000000"}}}})")},
      {"a type is negative", text(R"({"keys":{"K":{"N":{"type":-4,"hex":"01000000"}}}})")},
      {"a type is over 32 bits", text(R"({"keys":{"K":{"N":{"type":4294967296,"hex":"01000000"}}}})")},
      {"hex is not hex", text(R"({"keys":{"K":{"N":{"type":4,"hex":"zz"}}}})")},
      {"hex has an odd length", text(R"({"keys":{"K":{"N":{"type":4,"hex":"010"}}}})")},
      {"a value lacks its hex", text(R"({"keys":{"K":{"N":{"type":4}}}})")},
      {"wininet holds text", text(R"({"wininet":["39"]})")},
      {"an unknown member", text(R"({"keys":{},"other":[[[]]]})")},
      {"the document is a list", text("[]")},
      {"not JSON", text("{not json")},
      {"a key given twice", text(R"({"keys":{},"keys":{}})")},
      {"invalid UTF-8", text("{\"keys\":{\"\xff\":{}}}")},
      {"deeply nested", text(R"({"keys":)" + std::string(100000, '[') + std::string(100000, ']') + "}")},
      {"over the size limit", text(R"({"keys":{}})" + std::string((4u << 20) + 1, ' '))},
      {"a link to a valid store",
       [&] {
         fs::create_directories(file.parent_path());
         // The link points at a well-formed store. The final check on outside shows the store
         // neither read through it nor wrote through it.
         fs::create_symlink(outside, file);
       }},
      {"a link to /dev/zero",
       [&] {
         fs::create_directories(file.parent_path());
         fs::create_symlink("/dev/zero", file);
       }},
      {"a FIFO",
       [&] {
         fs::create_directories(file.parent_path());
         ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
       }},
      {"a folder", [&] { fs::create_directories(file / "inside"); }},
  };
  for (const auto& c : cases) {
    // Every planted shape is crossed with every kind of leftover older set-aside copy.
    for (const auto& older : test::kOlderCopies) {
      SCOPED_TRACE(std::string(c.name) + ", " + older.name);
      fs::remove_all(file);
      fs::create_directories(file.parent_path());
      test::plant_older_copy(file, older.kind);
      c.plant();
      // The kind is read with symlink_status before the first call, so a link is recorded as a
      // link rather than as its target.
      const auto planted = fs::symlink_status(file).type();
      // This first read is what loads the planted file. It must succeed and find nothing.
      auto value = reg.get(key, "ProxyEnable");
      ASSERT_TRUE(value.ok()) << value.error().message;
      EXPECT_FALSE(value->has_value());
      EXPECT_TRUE(test::set_aside_as(file, planted));
      if (older.kind == test::OlderCopy::Folder) {
        EXPECT_TRUE(test::older_folder_kept(file));
      }
      // symlink_status is used so that even a dangling link left behind would count as still
      // present.
      EXPECT_FALSE(fs::exists(fs::symlink_status(file)));
      // After the set-aside, the store must accept a write and read it back, with no wininet
      // options kept from the rejected file.
      ASSERT_TRUE(reg.set(key, "ProxyEnable", RegValue::dword(0)).ok());
      EXPECT_EQ(**read_dword(reg, key, "ProxyEnable"), 0u);
      EXPECT_TRUE(reg.wininet_options().empty());
    }
  }
  EXPECT_EQ(*read_file(outside), R"({"keys":{"K":{"N":{"type":1,"hex":"41"}}}})");
}

TEST_F(RegistryFile, AllEmptyAndOldIndentedStoresAreRead) {
  write("{}");
  // "{}" holds neither keys nor wininet and is read as an empty store.
  EXPECT_FALSE(reg.get(kKey, "ProxyEnable")->has_value());
  write(
      "{\n \"keys\": {\n  \"K\": {\n   \"N\": {\n    \"hex\": \"41\",\n    \"type\": 1\n   }\n  }\n },\n \"wininet\": "
      "[\n  37\n ]\n}");
  EXPECT_EQ(**read_text(reg, "K", "N"), "A");
  EXPECT_EQ(reg.wininet_options(), (std::vector<std::uint32_t>{37}));
  // An indented file that is otherwise valid is accepted as it is, so nothing is set aside.
  EXPECT_FALSE(fs::exists(bad));
}

TEST_F(RegistryFile, UnderAWaitLimitALockHeldElsewhereEndsTheCallInsteadOfWaiting) {
  ASSERT_TRUE(reg.set(kKey, "ProxyEnable", RegValue::dword(1)).ok());
  // The earlier set() created the .lock file, so it can be opened without O_CREAT.
  UniqueFd holder(::open((file.string() + ".lock").c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_EQ(::flock(holder.get(), LOCK_EX | LOCK_NB), 0);
  {
    // The limit applies within this block only. Outside it, the read below waits instead of
    // failing.
    RegistryWaitLimit limit(20ms);
    auto value = reg.get(kKey, "ProxyEnable");
    ASSERT_FALSE(value.ok());
    EXPECT_EQ(value.error().code, ETIMEDOUT);
    EXPECT_FALSE(reg.set(kKey, "ProxyEnable", RegValue::dword(0)).ok());
  }
  // Once the holder lets go, a waiting call goes through.
  std::thread release([&] { holder.reset(); });
  EXPECT_EQ(**read_dword(reg, kKey, "ProxyEnable"), 1u);
  release.join();
}

// The main thread calls the store (the start-up entry, the preferences): a lock another process keeps
// ends each call with a clear error after a bounded wait, whether the caller set a limit or not.
TEST_F(RegistryFile, ALockKeptElsewhereEndsEveryCallWithAClearError) {
  ASSERT_TRUE(reg.set(kRunKey, "velmora", RegValue::text("x")).ok());
  UniqueFd holder(::open((file.string() + ".lock").c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_EQ(::flock(holder.get(), LOCK_EX | LOCK_NB), 0);
  // remove() runs on another thread with no RegistryWaitLimit set. .get() still returns, which
  // shows the wait is bounded.
  auto removed = std::async(std::launch::async, [&] { return reg.remove(kRunKey, "velmora"); }).get();
  ASSERT_FALSE(removed.ok());
  EXPECT_EQ(removed.error().code, ETIMEDOUT);
  EXPECT_EQ(removed.error().message, "the registry store is locked by another process");
  // The failed remove left the value in place.
  holder.reset();
  EXPECT_EQ(**read_text(reg, kRunKey, "velmora"), "x");
}

}  // namespace
}  // namespace velmora::platform
