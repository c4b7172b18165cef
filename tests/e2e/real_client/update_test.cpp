// Updating through the real window: the offer through the tunnel, the install button, the hand-over
// to the installer beside the executable, and what the user is left with when the install fails after
// the client has gone.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <set>

#include "build_settings.hpp"
#include "e2e/real_client/desktop.hpp"
#include "e2e/real_client/real_client_fixture.hpp"
#include "support/fake_update_server.hpp"
#include "support/processes.hpp"
#include "support/read_only_folder.hpp"
#include "support/test_signer.hpp"
#include "util/text.hpp"

namespace velmora::e2e {
namespace {

namespace fs = std::filesystem;

// The update key the e2e preset is built with (VELMORA_UPDATE_PUBKEY) is this seed's.
constexpr std::array<std::uint8_t, 32> kKeySeed = {'v', 'e', 'l', 'm', 'o', 'r', 'a', '-', 'e', '2', 'e',
                                                   '-', 'u', 'p', 'd', 'a', 't', 'e', '-', 'k', 'e', 'y',
                                                   '-', 's', 'e', 'e', 'd', '-', '0', '0', '0', '1'};
constexpr std::array<std::uint8_t, 8> kKeyId = {'e', '2', 'e', 'u', 'p', 'd', 't', 'e'};
// The site the e2e build names: a port any user may serve on, not the https port, which only root may.
constexpr std::uint16_t kSitePort = 19444;

fs::path app_dir() { return VELMORA_E2E_APP_DIR; }

// The key line of a two-line minisign public key text.
std::string key_line(const std::string& key_text) {
  const auto start = key_text.find('\n') + 1;
  return key_text.substr(start, key_text.find('\n', start) - start);
}

class Update : public RealClient {
 protected:
  void SetUp() override {
    RealClient::SetUp();
    if (HasFatalFailure()) return;
    const auto built_key = base64_decode(build::update_pubkey);
    ASSERT_TRUE(built_key && built_key->find(key_line(signer.public_key_text())) != std::string::npos)
        << "build with the e2e preset: its update key must be the test signer's";
    ASSERT_EQ(std::string(build::site_host), "localhost:" + std::to_string(kSitePort))
        << "build with the e2e preset: the site must be localhost at port " << kSitePort;
    ASSERT_NO_FATAL_FAILURE(hold_port(kSitePort));
    site_door = std::make_unique<PanelDoor>(kSitePort, site.http().port());
    ASSERT_TRUE(site_door->bound()) << "cannot bind the site's port " << kSitePort;
    ASSERT_TRUE(site_door->open());
  }

  // A client the installer started is nobody's child here: it is ended by its id.
  void TearDown() override {
    for (pid_t pid : test::processes_running(app_dir() / "velmora"))
      if (pid != client) ::kill(pid, SIGKILL);
    EXPECT_TRUE(eventually([&] {
      const auto left = test::processes_running(app_dir() / "velmora");
      return left.empty() || (left.size() == 1 && left.front() == client);
    })) << "a client started by the installer outlived the test";
    RealClient::TearDown();
  }

  // While an update is offered the tab's badge adds "update available" to its name.
  void open_settings() {
    ASSERT_NO_FATAL_FAILURE(click(wait_for("the Settings tab", [](const std::vector<Element>& e) -> const Element* {
      for (const auto& node : e)
        if (node.role == "push button" && node.name.starts_with("Settings") && node.enabled) return &node;
      return nullptr;
    })));
    ASSERT_TRUE(wait_for_heading("Settings"));
  }

  // The names in the client's folder: nothing an install leaves behind may be among them afterwards.
  static std::set<std::string> folder_names() {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(app_dir())) names.insert(entry.path().filename().string());
    return names;
  }

  static ino_t inode_of(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
  }

  // Signs in, connects, and opens the update section once it offers `package`. The offer's line is
  // no node of its own to a screen reader: its notes and its button are.
  void reach_the_offer(const std::string& package) {
    site.publish(test::signed_release(signer, "99.0.0", package, "Release notes of 99.0.0"));
    ASSERT_NO_FATAL_FAILURE(sign_in("update5e1c"));
    ASSERT_NO_FATAL_FAILURE(click_button("Connect"));
    ASSERT_TRUE(wait_for_button("Disconnect"));
    ASSERT_NO_FATAL_FAILURE(open_settings());
    ASSERT_TRUE(wait_for_text_containing("Release notes of 99.0.0"));
    shot("offered");
  }

  test::TestSigner signer{kKeySeed, kKeyId};
  test::FakeUpdateServer site;
  std::unique_ptr<PanelDoor> site_door;
};

// The package passes every check the client can make (signed with the build's key, every file
// replaceable), but its client is no program, which only the installer finds out, after the client
// has gone: the user used to be left with no client at all.
TEST_F(Update, AFailedInstallBringsTheOldClientBackAndSaysWhy) {
  const ino_t installed = inode_of(app_dir() / "velmora");
  const auto names = folder_names();
  ASSERT_NO_FATAL_FAILURE(reach_the_offer(test::ustar_archive({{"velmora", "not a program", 0755}})));
  const pid_t first = client;
  ASSERT_NO_FATAL_FAILURE(click_on("push button", "Update and restart"));
  EXPECT_EQ(wait_exit(), 0) << "the client did not hand over";

  std::vector<pid_t> again;
  ASSERT_TRUE(eventually([&] { return !(again = test::processes_running(app_dir() / "velmora")).empty(); }))
      << "no client runs after the failed install";
  EXPECT_NE(again.front(), first);
  ASSERT_TRUE(wait_for("the home screen", [](const auto& e) { return find(e, "push button", "Connect"); }));
  EXPECT_TRUE(desktop::window_named("velmora")) << "no window titled velmora on the screen";
  EXPECT_EQ(inode_of(app_dir() / "velmora"), installed) << "the installed client was not put back";
  EXPECT_EQ(folder_names(), names);

  ASSERT_NO_FATAL_FAILURE(open_settings());
  auto failure = wait_for_text_containing("the new version did not start: Exec format error");
  ASSERT_NO_FATAL_FAILURE(scroll_to(failure));
  shot("failure shown");
  EXPECT_NE(
      client_output().find("velmora: the update was not installed: the new version did not start: Exec format error\n"),
      std::string::npos)
      << client_output();
}

// A client installed where its user cannot write (a system-wide install) can never be updated: it
// must find that out while still connected, and stay so, instead of leaving after every try.
TEST_F(Update, AClientInAFolderItCannotWriteStaysConnectedAndSaysWhy) {
  const auto names = folder_names();
  ASSERT_NO_FATAL_FAILURE(reach_the_offer(test::ustar_archive({{"velmora", "a newer client", 0755}})));
  // Locked only around the install, so that a run cut short elsewhere leaves the build's folder as it was.
  test::ReadOnlyFolder locked(app_dir());
  ASSERT_TRUE(locked.ok()) << "the client's folder cannot be made unwritable here";
  const pid_t first = client;

  ASSERT_NO_FATAL_FAILURE(click_on("push button", "Update and restart"));
  ASSERT_TRUE(wait_for_text_containing(app_dir().string() + " cannot be written"));
  shot("refused");
  EXPECT_TRUE(running()) << "the client left";
  EXPECT_EQ(client, first);
  EXPECT_EQ(cores().size(), 1u) << "the client disconnected";
  // The Connect tab leads home, where the main button still offers the disconnect.
  ASSERT_NO_FATAL_FAILURE(click_on("push button", "Connect"));
  EXPECT_TRUE(wait_for_button("Disconnect"));
  EXPECT_EQ(folder_names(), names);
}

}  // namespace
}  // namespace velmora::e2e
