// Hostile files and folders in the client's places, as a person or another program could leave them:
// the client starts anyway (or says in a window why it cannot), follows no link and never hangs.
#include <sys/stat.h>

#include "app/client_app.hpp"
#include "e2e/real_client/desktop.hpp"
#include "e2e/real_client/real_client_fixture.hpp"

namespace velmora::e2e {
namespace {
namespace fs = std::filesystem;

using LocalFiles = RealClient;

// Signing in used to fail for good ("the credential store cannot be read") with a FIFO there.
TEST_F(LocalFiles, ACredentialStoreThatIsNoFileIsSetAsideAndSigningInWorks) {
  const fs::path folder = credential_store_folder();
  fs::create_directories(folder);
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
  const fs::path file = folder / "credential-store.json";
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);

  ASSERT_NO_FATAL_FAILURE(sign_in("files7c1d"));
  EXPECT_EQ(stored_token(), "files7c1d");
  EXPECT_EQ(fs::symlink_status(file.string() + ".bad").type(), fs::file_type::fifo);
  EXPECT_TRUE(running());
}

// The export asks for the Downloads folder on the main thread: a FIFO in place of user-dirs.dirs used
// to block it for good, the window frozen.
TEST_F(LocalFiles, ExportingTheLogPastAUserDirsFifoSavesToDownloads) {
  fs::create_directories(home() / "config");
  ASSERT_EQ(::mkfifo((home() / "config" / "user-dirs.dirs").c_str(), 0600), 0);
  const fs::path downloads = home() / "Downloads";
  fs::create_directories(downloads);

  ASSERT_NO_FATAL_FAILURE(sign_in("files2e9b"));
  ASSERT_NO_FATAL_FAILURE(click_on("push button", "Settings"));
  ASSERT_TRUE(wait_for_heading("Settings"));
  ASSERT_NO_FATAL_FAILURE(click(wait_for("the troubleshooting switch", [](const auto& e) {
    for (const auto& node : e)
      if (node.name == "Troubleshooting mode" && node.role != "label" && node.enabled) return &node;
    return static_cast<const Element*>(nullptr);
  })));
  ASSERT_NO_FATAL_FAILURE(click_on("push button", "Export CSV"));
  ASSERT_TRUE(wait_for_text_containing("log saved to " + downloads.string()));
  shot("exported");
  bool saved = false;
  for (const auto& entry : fs::directory_iterator(downloads)) saved = saved || entry.path().extension() == ".csv";
  EXPECT_TRUE(saved);
  EXPECT_TRUE(running());
}

// A folder of the client replaced by a link used to end the client with a line on standard error
// only: started from a menu, it simply never appeared.
TEST_F(LocalFiles, AFolderThatIsALinkIsShownInADialogBeforeTheEnd) {
  const fs::path elsewhere = home() / "elsewhere";
  fs::create_directories(elsewhere);
  struct Case {
    const char* name;
    fs::path folder;
  };
  const Case cases[] = {
      {"runtime", home() / "data" / "com.velmora.app" / "runtime"},
      {"data", home() / "config" / "com.velmora.app"},
      {"credentials", credential_store_folder()},
  };
  // Without a person to close the dialog: each ends by itself, the reason on standard error.
  ::setenv("VELMORA_NO_FAILURE_DIALOG", "1", 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::create_directories(c.folder.parent_path());
    fs::create_directory_symlink(elsewhere, c.folder);
    ASSERT_NO_FATAL_FAILURE(start_process());
    ASSERT_TRUE(wait_exit().has_value()) << "the client did not end";
    EXPECT_NE(client_output().find(c.folder.string() + " is a symbolic link or not a folder"), std::string::npos)
        << client_output();
    fs::remove(c.folder);
  }
  EXPECT_TRUE(fs::is_empty(elsewhere));

  ::unsetenv("VELMORA_NO_FAILURE_DIALOG");
  const fs::path runtime = cases[0].folder;
  // The later cases' starts made the real folder.
  fs::remove_all(runtime);
  fs::create_directory_symlink(elsewhere, runtime);
  ASSERT_NO_FATAL_FAILURE(start_process());
  ASSERT_TRUE(wait_for("the dialog", [](const auto& e) { return find_containing(e, "velmora cannot start"); }));
  ASSERT_TRUE(wait_for("the reason", [&](const auto& e) {
    return find_containing(e, runtime.string() + " is a symbolic link or not a folder");
  }));
  EXPECT_TRUE(desktop::window_named("velmora")) << "no window titled velmora on the screen";
  shot("dialog");
  EXPECT_TRUE(running()) << "the client waits for the dialog to be closed";
  const auto close =
      wait_for("the dialog's Close button", [](const auto& e) { return find(e, "push button", "Close"); });
  ASSERT_TRUE(close);
  ASSERT_TRUE(desktop::click_at(close->centre_x(), close->centre_y()));
  EXPECT_EQ(wait_exit(), 1);
  EXPECT_NE(client_output().find(runtime.string() + " is a symbolic link or not a folder\n"), std::string::npos)
      << client_output();
}

}  // namespace
}  // namespace velmora::e2e
