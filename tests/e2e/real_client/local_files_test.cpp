// Hostile files and folders in the client's places, as a person or another program could leave them:
// the client starts anyway (or says in a window why it cannot), follows no link and never hangs.
#include <sys/stat.h>

#include "app/client_app.hpp"
#include "e2e/real_client/desktop.hpp"
#include "e2e/real_client/real_client_fixture.hpp"
#include "support/files.hpp"

namespace velmora::e2e {
namespace {
namespace fs = std::filesystem;

class LocalFiles : public RealClient {
 protected:
  // Clicks the Settings switch named `name` once it can be used (its label is a node of the same name).
  void click_switch(const std::string& name) {
    click(wait_for("the switch " + name, [&](const auto& e) {
      for (const auto& node : e)
        if (node.name == name && node.role != "label" && node.enabled) return &node;
      return static_cast<const Element*>(nullptr);
    }));
  }
};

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
  ASSERT_NO_FATAL_FAILURE(click_switch("Troubleshooting mode"));
  ASSERT_NO_FATAL_FAILURE(click_on("push button", "Export CSV"));
  ASSERT_TRUE(wait_for_text_containing("log saved to " + downloads.string()));
  shot("exported");
  bool saved = false;
  for (const auto& entry : fs::directory_iterator(downloads)) saved = saved || entry.path().extension() == ".csv";
  EXPECT_TRUE(saved);
  EXPECT_TRUE(running());
}

// A folder, with something in it, in place of settings.json, of the registry store's lock file and of
// the single-instance lock file: every save of a setting used to fail ("Is a directory"), the switch
// springing back and the change gone at the next start, every connect failed with "system proxy: Is a
// directory", and every start ended in the dialog "velmora cannot start" with only "io: Is a directory
// (os error 21)" in it. Each is set aside: the client starts and connects, and a switch turned off
// stays off in the file.
TEST_F(LocalFiles, ASettingsFileAndLockFilesThatAreFoldersAreSetAside) {
  const fs::path settings = config_folder() / "settings.json";
  const fs::path lock = home() / "state" / "velmora" / "registry.json.lock";
  const fs::path instance_lock = runtime_folder() / "instance.lock";
  for (const auto& folder : {settings, lock, instance_lock}) {
    fs::remove(folder);  // the lock file the fixture's registry writes made
    fs::create_directories(folder);
    test::write_text(folder / "inside", "kept");
  }

  ASSERT_NO_FATAL_FAILURE(sign_in("files4b8e"));
  ASSERT_NO_FATAL_FAILURE(click_button("Connect"));
  ASSERT_TRUE(wait_for_button("Disconnect"));
  EXPECT_EQ(proxy_values().enable, platform::RegValue::dword(1));

  ASSERT_NO_FATAL_FAILURE(click_on("push button", "Settings"));
  ASSERT_TRUE(wait_for_heading("Settings"));
  ASSERT_NO_FATAL_FAILURE(click_switch("Keep running in the tray when closed"));
  EXPECT_TRUE(eventually([&] {
    return fs::is_regular_file(fs::symlink_status(settings)) &&
           test::file_text(settings).find("\"closeToTray\": false") != std::string::npos;
  })) << "the switch was not saved";
  shot("saved");
  for (const auto& folder : {settings, lock, instance_lock}) {
    SCOPED_TRACE(folder.string());
    EXPECT_EQ(test::file_text(fs::path(folder.string() + ".bad") / "inside"), "kept");
  }
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(lock)));
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(instance_lock)));
  const std::string output = client_output();
  EXPECT_NE(
      output.find(instance_lock.string() + " was not a plain file; kept it as " + instance_lock.string() + ".bad\n"),
      std::string::npos)
      << output;
  EXPECT_TRUE(running());
}

// A folder of the client replaced by a link or a plain file. Only the runtime folder used to get its
// dialog; the others failed inside setup, whose dialog let the page load and build the tray, which
// read settings never set up: the client died (SIGABRT) with no window at all. The local data folder
// as a link was refused too, but only after the single-instance lock had made its folder and file
// through it. Each now shows why in a dialog and ends abnormally once it is closed, having followed
// nothing: the link's target stays empty.
TEST_F(LocalFiles, AFolderThatIsALinkOrAFileIsShownInADialogAndTheClientEnds) {
  const fs::path elsewhere = home() / "elsewhere";
  fs::create_directories(elsewhere);
  const fs::path state = home() / "state" / "velmora";
  struct Folder {
    const char* name;
    fs::path path;
  };
  const Folder folders[] = {
      {"runtime", runtime_folder()},
      {"local-data", runtime_folder().parent_path()},
      {"config", config_folder()},
      {"state", state},
      {"credentials", state / "credential-store"},
  };
  const fs::path kept = home() / "kept";
  for (const auto& folder : folders) {
    for (const bool link : {true, false}) {
      SCOPED_TRACE(std::string(folder.name) + (link ? " as a link" : " as a plain file"));
      fs::create_directories(folder.path.parent_path());
      // What setup made there earlier (the registry's folder holds its store) waits aside meanwhile.
      if (fs::exists(folder.path)) fs::rename(folder.path, kept);
      if (link) {
        fs::create_directory_symlink(elsewhere, folder.path);
      } else {
        test::write_text(folder.path, "not a folder");
      }
      const std::string reason = folder.path.string() + " is a symbolic link or not a folder";
      ASSERT_NO_FATAL_FAILURE(start_process());
      ASSERT_TRUE(wait_for("the dialog", [](const auto& e) { return find_containing(e, "velmora cannot start"); }));
      ASSERT_TRUE(wait_for("the reason", [&](const auto& e) { return find_containing(e, reason); }));
      EXPECT_TRUE(desktop::window_named("velmora")) << "no window titled velmora on the screen";
      shot(std::string(folder.name) + (link ? "-link" : "-file"));
      EXPECT_TRUE(running()) << "the client waits for the dialog to be closed";
      EXPECT_FALSE(tray->has_item()) << "nothing of the client runs past a failed start";
      const auto close =
          wait_for("the dialog's Close button", [](const auto& e) { return find(e, "push button", "Close"); });
      ASSERT_TRUE(close);
      ASSERT_TRUE(desktop::click_at(close->centre_x(), close->centre_y()));
      EXPECT_EQ(wait_exit(), 1);
      if (link) {
        EXPECT_TRUE(fs::is_empty(elsewhere));
      } else {
        EXPECT_EQ(test::file_text(folder.path), "not a folder");
      }
      fs::remove(folder.path);
      if (fs::exists(kept)) fs::rename(kept, folder.path);
    }
  }
  const std::string output = client_output();
  EXPECT_EQ(output.find("fatal"), std::string::npos) << output;

  // Without a person to close the dialog, the reason is on standard error and the exit code says so.
  ::setenv("VELMORA_NO_FAILURE_DIALOG", "1", 1);
  const fs::path folder = config_folder();
  fs::remove_all(folder);
  fs::create_directory_symlink(elsewhere, folder);
  const std::size_t said_before = client_output().size();
  ASSERT_NO_FATAL_FAILURE(start_process());
  EXPECT_EQ(wait_exit(), 1);
  ::unsetenv("VELMORA_NO_FAILURE_DIALOG");
  const std::string said = client_output().substr(said_before);
  EXPECT_NE(said.find(folder.string() + " is a symbolic link or not a folder\n"), std::string::npos) << said;
  EXPECT_TRUE(fs::is_empty(elsewhere));
}

}  // namespace
}  // namespace velmora::e2e
