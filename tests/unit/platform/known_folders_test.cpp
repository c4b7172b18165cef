/*
 * Checks how KnownFolders turns environment variables into absolute folder paths or refusal
 * messages, and how it reads the Downloads entry from a user-dirs.dirs file. Each case sets its
 * variables through Environment, which clears every name in kVariables first and restores the
 * saved values when destroyed, so cases cannot leak into each other. Results are compared as
 * strings through shown, so a path and an error fit in one column. The last test calls
 * detail::user_dir_in on file text directly, so the line parsing is pinned without the disk.
 */
#include "platform/known_folders.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <functional>
#include <map>
#include <optional>

#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace velmora::platform {
namespace {

// Environment saves, clears and restores exactly these names, so a variable not listed here would
// pass from the outer shell into every case.
const char* const kVariables[] = {"HOME",           "XDG_DATA_HOME",         "XDG_CONFIG_HOME",
                                  "XDG_STATE_HOME", "VELMORA_REGISTRY_FILE", "VELMORA_CREDENTIAL_STORE"};

// Sets exactly the given variables (the others unset) for the life of the object.
class Environment {
 public:
  // Saving and unsetting share one pass, and only names found set are saved, so a variable absent
  // at the start is still absent after the destructor.
  explicit Environment(const std::map<std::string, std::string>& values) {
    for (const char* name : kVariables) {
      if (const char* v = ::getenv(name)) saved_[name] = v;
      ::unsetenv(name);
    }
    // Only the given names are set; {{"HOME", "/h"}} leaves XDG_STATE_HOME unset even if the outer
    // shell had it.
    for (const auto& [name, value] : values) ::setenv(name.c_str(), value.c_str(), 1);
  }
  // Unsetting every listed name first also removes variables the case set that had no saved value.
  ~Environment() {
    for (const char* name : kVariables) ::unsetenv(name);
    for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
  }

 private:
  std::map<std::string, std::string> saved_;
};

// Gives the path string or "error: " plus the message, so an expected path and an expected refusal
// are written the same way in the case tables.
std::string shown(const Result<std::filesystem::path, std::string>& r) {
  return r ? r->string() : "error: " + r.error();
}

TEST(KnownFolders, EveryFolderIsAbsoluteOrRefused) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    std::string state, local, registry, credentials;
  };
  const std::string no_home = "error: the home folder is not known (HOME is not set)";
  // Columns are state_home, local_app_data, registry_file and credential_store. The stores derive
  // from the state folder plus velmora/... unless their own variable is set: with only
  // VELMORA_REGISTRY_FILE and VELMORA_CREDENTIAL_STORE, both stores resolve while state and local
  // still fail for lack of HOME. Relative XDG values fall back to HOME, but a relative HOME is
  // refused.
  const Case cases[] = {
      {"home only",
       {{"HOME", "/h"}},
       "/h/.local/state",
       "/h/.local/share",
       "/h/.local/state/velmora/registry.json",
       "/h/.local/state/velmora/credential-store"},
      {"no home, no fallback to a shared folder", {}, no_home, no_home, no_home, no_home},
      {"relative home",
       {{"HOME", "h"}},
       "error: the home folder is not known (HOME is not an absolute path)",
       "error: the home folder is not known (HOME is not an absolute path)",
       "error: the home folder is not known (HOME is not an absolute path)",
       "error: the home folder is not known (HOME is not an absolute path)"},
      {"absolute XDG folders",
       {{"HOME", "/h"}, {"XDG_STATE_HOME", "/s"}, {"XDG_DATA_HOME", "/d"}},
       "/s",
       "/d",
       "/s/velmora/registry.json",
       "/s/velmora/credential-store"},
      {"relative XDG folders are ignored",
       {{"HOME", "/h"}, {"XDG_STATE_HOME", "s"}, {"XDG_DATA_HOME", "./d"}},
       "/h/.local/state",
       "/h/.local/share",
       "/h/.local/state/velmora/registry.json",
       "/h/.local/state/velmora/credential-store"},
      {"relative XDG folders without a home", {{"XDG_STATE_HOME", "s"}}, no_home, no_home, no_home, no_home},
      {"stores moved for tests",
       {{"VELMORA_REGISTRY_FILE", "/t/r.json"}, {"VELMORA_CREDENTIAL_STORE", "/t/store"}},
       no_home,
       no_home,
       "/t/r.json",
       "/t/store"},
      {"stores moved to relative paths",
       {{"HOME", "/h"}, {"VELMORA_REGISTRY_FILE", "r.json"}, {"VELMORA_CREDENTIAL_STORE", "store"}},
       "/h/.local/state",
       "/h/.local/share",
       "error: VELMORA_REGISTRY_FILE is not an absolute path",
       "error: VELMORA_CREDENTIAL_STORE is not an absolute path"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Built inside the loop, so each case starts from a cleared environment and is undone at the
    // end of its own iteration.
    Environment env(c.env);
    EXPECT_EQ(shown(KnownFolders::state_home()), c.state);
    EXPECT_EQ(shown(KnownFolders::local_app_data()), c.local);
    EXPECT_EQ(shown(KnownFolders::registry_file()), c.registry);
    EXPECT_EQ(shown(KnownFolders::credential_store()), c.credentials);
  }
}

// The log export asks for Downloads on the main thread: whatever stands in place of user-dirs.dirs,
// the answer comes at once, and what is not a small plain file means the default folder.
TEST(KnownFolders, DownloadsComeFromAPlainUserDirsFileOnly) {
  namespace fs = std::filesystem;
  test::TempDir dir;
  // XDG_CONFIG_HOME points at dir/config, so each case swaps the config folder without touching
  // the user's own settings.
  const fs::path file = dir.path() / "config" / "user-dirs.dirs";
  // A valid file naming /elsewhere, used as a link target; the expected default shows a link is
  // not read even when it leads to good content.
  const fs::path outside = dir.path() / "outside";
  test::write_text(outside, "XDG_DOWNLOAD_DIR=\"/elsewhere\"\n");
  struct Case {
    const char* name;
    std::function<void()> plant;
    std::string downloads;
  };
  const Case cases[] = {
      {"no file", [] {}, "/h/Downloads"},
      {"a home-relative entry",
       [&] { test::write_text(file, "# comment\nXDG_DESKTOP_DIR=\"$HOME/D\"\nXDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n"); },
       "/h/Fetched"},
      {"an absolute entry without a final line break", [&] { test::write_text(file, "XDG_DOWNLOAD_DIR=\"/data/dl\""); },
       "/data/dl"},
      {"a relative entry", [&] { test::write_text(file, "XDG_DOWNLOAD_DIR=\"dl\"\n"); }, "/h/Downloads"},
      {"a link to a plain file", [&] { fs::create_symlink(outside, file); }, "/h/Downloads"},
      {"a link to an endless device", [&] { fs::create_symlink("/dev/zero", file); }, "/h/Downloads"},
      {"a FIFO with no writer", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, "/h/Downloads"},
      {"a folder", [&] { fs::create_directory(file); }, "/h/Downloads"},
      {"a huge file",
       [&] {
         // A valid first line grown to 1 << 30 bytes (1 GiB); the expected default shows size
         // alone gets the file refused.
         test::write_text(file, "XDG_DOWNLOAD_DIR=\"/data/dl\"\n");
         fs::resize_file(file, std::uintmax_t{1} << 30);
       },
       "/h/Downloads"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removing and recreating the folder clears what the last case planted, whether a file, FIFO,
    // folder or link.
    fs::remove_all(file.parent_path());
    fs::create_directories(file.parent_path());
    c.plant();
    // HOME=/h gives the default /h/Downloads that refused cases expect and is what $HOME expands
    // to in entries.
    Environment env({{"HOME", "/h"}, {"XDG_CONFIG_HOME", file.parent_path().string()}});
    EXPECT_EQ(shown(KnownFolders::downloads()), c.downloads);
  }
}

// A "$HOME" value stays in the home folder however many slashes follow it; the first line that
// gives a folder wins.
TEST(KnownFolders, UserDirsLinesAreReadAsTheirShellForm) {
  // Text paired with the expected folder, or nullopt. "$HOME//Downloads" collapses to
  // /h/Downloads; "$HOME" alone gives /h/; a relative line is skipped so the later /second wins;
  // an unquoted value yields nothing, and XDG_DESKTOP_DIR never counts for DOWNLOAD.
  const std::pair<const char*, std::optional<std::filesystem::path>> cases[] = {
      {"XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n", "/h/Downloads"},
      {"XDG_DOWNLOAD_DIR=\"$HOME//Downloads\"\n", "/h/Downloads"},
      {"XDG_DOWNLOAD_DIR=\"$HOME///\"\n", "/h/"},
      {"XDG_DOWNLOAD_DIR=\"$HOME\"\n", "/h/"},
      {"XDG_DOWNLOAD_DIR=\"/data/dl\"\nXDG_DOWNLOAD_DIR=\"/second\"\n", "/data/dl"},
      {"XDG_DOWNLOAD_DIR=\"Downloads\"\nXDG_DOWNLOAD_DIR=\"/second\"", "/second"},
      {"XDG_DOWNLOAD_DIR=$HOME/Downloads\nXDG_DESKTOP_DIR=\"/d\"\n", std::nullopt},
  };
  // The text is streamed into the failure message so a failing row can be told apart.
  for (const auto& [text, folder] : cases) EXPECT_EQ(detail::user_dir_in(text, "DOWNLOAD", "/h"), folder) << text;
}

}  // namespace
}  // namespace velmora::platform
