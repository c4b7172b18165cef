#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "platform/credential_store.hpp"
#include "support/files.hpp"
#include "support/set_aside_copies.hpp"
#include "support/temp_dir.hpp"
#include "util/atomic_file.hpp"

namespace velmora::platform {
namespace {
namespace fs = std::filesystem;

TEST(FileCredentialStore, AnExistingOpenFolderIsTightenedOnWrite) {
  test::TempDir dir;
  const fs::path folder = dir.path() / "store";
  fs::create_directories(folder);
  ::chmod(folder.c_str(), 0755);
  FileCredentialStore store(folder);
  ASSERT_TRUE(store.set("a.svc", "a", "secret").ok());
  EXPECT_EQ(test::mode_of(folder), 0700u);
  EXPECT_EQ(test::mode_of(store.file()), 0600u);
}

// The store's file replaced by something that is not a plain file of ours: nothing outside is read
// or written through a link, nothing is waited on, and the thing is set aside (a link itself) so that
// the store starts empty and signing in works again, whatever an earlier set-aside left beside it
// (a folder there used to refuse every sign-in for good: "the credential store is damaged").
TEST(FileCredentialStore, ALinkOrSpecialFileIsSetAsideNeverFollowedNorWaitedOn) {
  test::TempDir dir;
  const fs::path outside = dir.path() / "elsewhere.json";
  const std::string foreign = R"({"a.svc":{"user":"a","secret":"theirs"}})";
  ASSERT_TRUE(write_file_atomic(outside, foreign).ok());
  const std::vector<std::pair<const char*, std::function<void(const fs::path&)>>> cases = {
      {"link to a valid store", [&](const fs::path& f) { fs::create_symlink(outside, f); }},
      {"link to /dev/zero", [](const fs::path& f) { fs::create_symlink("/dev/zero", f); }},
      {"FIFO", [](const fs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); }},
      {"folder", [](const fs::path& f) { fs::create_directories(f / "inside"); }},
      {"huge file",
       [](const fs::path& f) {
         test::write_text(f, "{}");
         fs::resize_file(f, std::uintmax_t{1} << 30);
       }},
  };
  for (const auto& [name, plant] : cases) {
    for (const auto& older : test::kOlderCopies) {
      SCOPED_TRACE(std::string(name) + ", " + older.name);
      test::TempDir home;
      FileCredentialStore store(home.path() / "store");
      fs::create_directories(home.path() / "store");
      test::plant_older_copy(store.file(), older.kind);
      plant(store.file());
      const auto planted = fs::symlink_status(store.file()).type();
      testing::internal::CaptureStderr();
      auto got = store.get("a.svc");
      const std::string said = testing::internal::GetCapturedStderr();
      ASSERT_FALSE(got.ok());
      EXPECT_TRUE(got.error().not_found()) << got.error().text;
      const std::string prefix = "velmora: the credential store was damaged; kept it as ";
      const std::string suffix = " and started an empty one\n";
      ASSERT_TRUE(said.starts_with(prefix + store.file().string() + ".bad") && said.ends_with(suffix)) << said;
      const fs::path aside = said.substr(prefix.size(), said.size() - prefix.size() - suffix.size());
      EXPECT_EQ(fs::symlink_status(aside).type(), planted);
      if (older.kind == test::OlderCopy::None) {
        EXPECT_EQ(aside, store.file().string() + ".bad");
      }
      if (older.kind == test::OlderCopy::Folder) {
        EXPECT_TRUE(test::older_folder_kept(store.file()));
      }
      ASSERT_TRUE(store.set("a.svc", "a", "mine").ok());
      EXPECT_EQ(*store.get("a.svc"), "mine");
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(store.file())));
    }
  }
  EXPECT_EQ(*read_file(outside), foreign);
  FileCredentialStore nowhere{fs::path()};
  EXPECT_EQ(nowhere.get("a.svc").error().text, "the credential store's folder is not known");
  EXPECT_EQ(nowhere.set("a.svc", "a", "s").error().text, "the credential store's folder is not known");
}

}  // namespace
}  // namespace velmora::platform
