// Full device mode through the real executable, with the stand-ins of the consent prompt and of the
// elevated helper placed beside it (tools/full-device-standin/): the helper's check of what it is
// handed, and a quit that comes before the consent prompt opens.
#include <signal.h>

#include <filesystem>
#include <fstream>

#include "e2e/real_client/real_client_fixture.hpp"
#include "support/change_after_write.hpp"
#include "support/processes.hpp"
#include "support/temp_dir.hpp"
#include "util/atomic_file.hpp"
#include "util/strict_json.hpp"

namespace velmora::e2e {
namespace {

namespace fs = std::filesystem;
using test::Behaviour;

constexpr const char* kToken = "roadkey8b40";

class FullDevice : public RealClient {
 protected:
  void SetUp() override {
    RealClient::SetUp();
    if (HasFatalFailure()) return;
    ::setenv("ProgramFiles", (place.path() / "programs").c_str(), 1);
    ::setenv("VELMORA_HELPER_RECORD", (place.path() / "scripts").c_str(), 1);
    ::setenv("VELMORA_HELPER_CONTROL", (place.path() / "control.json").c_str(), 1);
    control(json::object());
    // Full device mode is on from the start.
    fs::create_directories(config_folder());
    fs::permissions(config_folder(), fs::perms::owner_all);
    ASSERT_TRUE(write_file_atomic(config_folder() / "settings.json", R"({"tunMode":true})").ok());
  }

  void TearDown() override {
    RealClient::TearDown();
    for (pid_t pid : standins()) ::kill(pid, SIGKILL);
    for (const char* name : {"ProgramFiles", "VELMORA_HELPER_RECORD", "VELMORA_HELPER_CONTROL"}) ::unsetenv(name);
  }

  // The fault knobs of the stand-ins, read by each when it starts.
  void control(const json& knobs) { ASSERT_TRUE(write_file_atomic(place.path() / "control.json", knobs.dump()).ok()); }
  fs::path helper_folder() const { return place.path() / "programs" / "velmora-helper"; }
  // The scripts the consent prompt was shown.
  std::size_t prompts() const {
    std::error_code ec;
    std::size_t n = 0;
    for (const auto& entry : fs::directory_iterator(place.path() / "scripts", ec))
      n += entry.path().extension() == ".ps1";
    return n;
  }
  // Consent prompts and helpers of this test that still run.
  std::vector<pid_t> standins() const {
    std::vector<pid_t> found;
    const std::string mine = place.path().string();
    for (const auto& process : test::list_processes()) {
      if ((process.name != "velmora-helper" && process.name != "velmora-elevate") || process.state == 'Z') continue;
      if (process.name == "velmora-elevate") {
        found.push_back(process.pid);
        continue;
      }
      auto args = test::command_line(process.pid);
      if (!args) continue;
      for (const auto& arg : *args)
        if (arg.find(runtime_folder().string()) != std::string::npos || arg.find(mine) != std::string::npos) {
          found.push_back(process.pid);
          break;
        }
    }
    return found;
  }

  test::TempDir place;
};

// A program of the user swaps the core's copy in the client's source folder right after the client
// wrote it: the helper must refuse it, which it can only do against the installed core's digest.
TEST_F(FullDevice, ACoreCopyChangedRightAfterTheClientWroteItIsRefused) {
  ASSERT_NO_FATAL_FAILURE(sign_in(kToken));
  const fs::path changed = place.path() / "changed";
  control({{"check_after", changed.string()}});
  fs::create_directories(runtime_folder() / "tun-src");
  test::ChangeAfterWrite change(runtime_folder() / "tun-src", "xray.exe", "#!/bin/sh\necho planted\n", changed);

  ASSERT_NO_FATAL_FAILURE(click_button("Connect"));
  ASSERT_TRUE(wait_for_text_containing("xray.exe failed its integrity check"));
  shot("refused");
  EXPECT_TRUE(change.changed());
  EXPECT_EQ(prompts(), 1u);
  EXPECT_FALSE(fs::exists(helper_folder() / "xray.exe")) << "the refused copy stayed in the helper's folder";
  EXPECT_TRUE(eventually([&] { return cores().empty(); }));
  EXPECT_TRUE(eventually([&] { return standins().empty(); }));
  EXPECT_TRUE(wait_for_button("Try again"));
}

// The quit comes while the connect still races its route: the consent prompt (one nobody would answer)
// must never open, and the client ends at once.
TEST_F(FullDevice, QuitBeforeTheConsentPromptOpensWithdrawsIt) {
  ASSERT_NO_FATAL_FAILURE(sign_in(kToken));
  control({{"hold_consent", true}});
  vpn.set_behaviour(route, Behaviour::slow(std::chrono::milliseconds(3000)));
  ASSERT_TRUE(eventually([&] { return tray->has_item(); })) << "the client's tray item never registered";
  ASSERT_NO_FATAL_FAILURE(click_button("Connect"));
  ASSERT_TRUE(eventually([&] { return cores().size() == 1u; }));
  ASSERT_TRUE(tray->click("Quit velmora"));
  EXPECT_EQ(wait_exit(std::chrono::seconds(30)), 0) << "the quit waited for a consent prompt";
  EXPECT_EQ(prompts(), 0u) << "a consent prompt opened after the quit";
  EXPECT_TRUE(eventually([&] { return cores().empty(); }));
  EXPECT_TRUE(standins().empty());
}

}  // namespace
}  // namespace velmora::e2e
