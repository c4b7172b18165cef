// Full device mode through the real executable, with the stand-ins of the consent prompt and of the
// elevated helper placed beside it (tools/full-device-standin/): the helper's check of what it is
// handed, a quit that comes before the consent prompt opens, a helper replaced while it still ran, a
// quit after the helper died, a quit while a reconnect waits for the helper replacing a dead one, a
// connect that waits for the helper a disconnect guessed gone, and what the window says, on whichever
// screen it shows, when a sign-out, a disconnect or a start cannot ask the helper to stop.
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "e2e/real_client/desktop.hpp"
#include "e2e/real_client/real_client_fixture.hpp"
#include "support/change_after_write.hpp"
#include "support/helper_trace.hpp"
#include "support/processes.hpp"
#include "support/temp_dir.hpp"
#include "util/atomic_file.hpp"
#include "util/strict_json.hpp"

namespace velmora::e2e {
namespace {

namespace fs = std::filesystem;
using test::Behaviour;

constexpr const char* kToken = "roadkey8b40";
constexpr const char* kBlockedStop = "io: Too many levels of symbolic links (os error 40)";

bool within(const Element& inner, const Element& outer) {
  return inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.width <= outer.x + outer.width &&
         inner.y + inner.height <= outer.y + outer.height;
}

// A text holding `part` that the page announces as an alert (a failure above a screen, the sign-in
// screen's notice): the alert itself, or a line inside it, as a screen reader reads a box of lines.
const Element* alert_holding(const std::vector<Element>& elements, const std::string& part) {
  for (const auto& line : elements) {
    if (line.text.find(part) == std::string::npos) continue;
    for (const auto& alert : elements)
      if (alert.role == "notification" && within(line, alert)) return &line;
  }
  return nullptr;
}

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

  // The helper stand-ins of this test that run.
  std::vector<pid_t> helpers() const {
    std::vector<pid_t> found;
    for (pid_t pid : standins())
      for (const auto& process : test::list_processes())
        if (process.pid == pid && process.name == "velmora-helper") found.push_back(pid);
    return found;
  }
  fs::path marker(const std::string& kind, const std::string& id) const { return helper_folder() / (kind + "-" + id); }
  // The session id of the first helper that started: the first word of trace.log's first line after
  // its time stamp.
  std::string first_helper() const {
    auto text = read_file(helper_folder() / "trace.log");
    if (!text || text->size() < 36) return {};
    return text->substr(24, 12);
  }
  std::string session_named() const {
    auto text = read_file(helper_folder() / "session");
    return text && text->size() >= 12 ? text->substr(0, 12) : std::string();
  }
  std::vector<std::string> trace() const { return test::helper_trace(helper_folder()); }
  bool traced(const std::string& line) const {
    const auto lines = trace();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  // Opens the troubleshooting window from the home screen (troubleshooting mode is on) beside the main
  // window.
  void open_log() {
    ASSERT_NO_FATAL_FAILURE(click_on("push button", "Open the log"));
    ASSERT_NO_FATAL_FAILURE(set_log_window_beside_main(400));
  }
  // Connects in full device mode and puts a link to nowhere where the helper's stop file goes, as
  // something the client did not make would stand there: the helper cannot be asked to stop.
  void connect_with_stop_file_blocked(std::filesystem::path& stop) {
    ASSERT_TRUE(eventually([&] { return tray->has_item(); })) << "the client's tray item never registered";
    ASSERT_NO_FATAL_FAILURE(click_button("Connect"));
    ASSERT_TRUE(wait_for_button("Disconnect"));
    ASSERT_NO_FATAL_FAILURE(block_stop_file(stop));
  }
  // The link to nowhere where the running helper's stop file goes.
  void block_stop_file(std::filesystem::path& stop) {
    const std::string id = session_named();
    ASSERT_EQ(id.size(), 12u);
    stop = runtime_folder() / ("tun-stop-" + id);
    fs::create_symlink(place.path() / "nowhere", stop);
  }
  bool tray_shows(const std::string& first) const {
    return eventually([&] {
      auto labels = tray->labels();
      return !labels.empty() && labels[0] == first;
    });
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

// The monitor replaces a kill-switch helper that stopped writing its heartbeat but still runs (its
// teardown slow, as a real one can be), and the client is then killed: the next start takes the
// successor over, and its quit leaves no helper running.
TEST_F(FullDevice, AHelperReplacedWhileItStillRanIsTakenOverAfterACrashAndStoppedAtQuit) {
  ASSERT_TRUE(write_file_atomic(config_folder() / "settings.json", R"({"tunMode":true,"killSwitch":true})").ok());
  ASSERT_NO_FATAL_FAILURE(sign_in(kToken));
  control({{"stop_heartbeat", true}, {"outlast_successor_ms", 3000}});
  ASSERT_NO_FATAL_FAILURE(click_button("Connect"));
  ASSERT_TRUE(wait_for_button("Disconnect"));
  control(json::object());
  const std::string first = first_helper();
  ASSERT_EQ(first.size(), 12u);
  fs::last_write_time(marker("heartbeat", first), fs::file_time_type::clock::now() - std::chrono::hours(1));

  ASSERT_TRUE(eventually([&] { return prompts() == 2u; })) << "the silent helper was not replaced";
  std::string second;
  ASSERT_TRUE(eventually([&] {
    for (const auto& entry : fs::directory_iterator(helper_folder())) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with("ready-") && name != "ready-" + first) second = name.substr(6);
    }
    return !second.empty() && fs::exists(marker("done", first)) && helpers().size() == 1u;
  }));
  EXPECT_EQ(session_named(), second) << "the replaced helper's teardown took its successor's session file";
  ::kill(client, SIGKILL);
  ASSERT_TRUE(wait_exit().has_value());
  EXPECT_EQ(helpers().size(), 1u) << "the kill switch's helper did not outlive its client";

  ASSERT_NO_FATAL_FAILURE(launch());
  ASSERT_TRUE(wait_for_button("Disconnect")) << "the helper left running was not taken over";
  EXPECT_TRUE(tray_shows("Connected \u00b7 Oslo"));
  shot("taken over");
  EXPECT_EQ(session_named(), second);
  EXPECT_EQ(prompts(), 2u);
  ASSERT_TRUE(tray->click("Quit velmora"));
  EXPECT_EQ(wait_exit(), 0);
  EXPECT_TRUE(fs::exists(marker("done", second)));
  EXPECT_TRUE(eventually([&] { return standins().empty(); })) << "a helper outlived the quit";
}

// The helper died under a live connection: the tray still answers, and the quit writes the stop
// file and ends without waiting out the 30 s limit for a done marker that never comes.
TEST_F(FullDevice, QuitAfterTheHelperDiedEndsWellWithinTheDoneLimit) {
  ASSERT_NO_FATAL_FAILURE(sign_in(kToken));
  ASSERT_TRUE(eventually([&] { return tray->has_item(); })) << "the client's tray item never registered";
  ASSERT_NO_FATAL_FAILURE(click_button("Connect"));
  ASSERT_TRUE(wait_for_button("Disconnect"));
  const std::string id = session_named();
  ASSERT_EQ(helpers().size(), 1u);
  ::kill(helpers()[0], SIGKILL);
  ASSERT_TRUE(eventually([&] { return helpers().empty(); }));

  EXPECT_TRUE(tray_shows("Connected \u00b7 Oslo")) << "the tray does not answer";
  ASSERT_TRUE(tray->click("Quit velmora"));
  EXPECT_EQ(wait_exit(std::chrono::seconds(20)), 0) << "the quit waited for the dead helper";
  EXPECT_TRUE(fs::exists(runtime_folder() / ("tun-stop-" + id)));
  EXPECT_TRUE(eventually([&] { return cores().empty(); }));
}

// The kill-switch helper is killed; the reconnect retires it and the user's consent for its successor
// is given, but that successor waits (for a go file) before it is ready. The user quits meanwhile: the
// successor finds its stop file once it goes on, and nothing runs on after the client.
TEST_F(FullDevice, QuitWhileAReconnectWaitsForTheNewHelperLeavesNothingRunning) {
  ASSERT_TRUE(write_file_atomic(config_folder() / "settings.json", R"({"tunMode":true,"killSwitch":true})").ok());
  ASSERT_NO_FATAL_FAILURE(sign_in(kToken));
  const fs::path go = place.path() / "go";
  control({{"check_after", go.string()}});
  std::ofstream(go).close();
  ASSERT_TRUE(eventually([&] { return tray->has_item(); })) << "the client's tray item never registered";
  ASSERT_NO_FATAL_FAILURE(click_button("Connect"));
  ASSERT_TRUE(wait_for_button("Disconnect"));
  const std::string first = session_named();
  ASSERT_EQ(first.size(), 12u);
  fs::remove(go);
  ASSERT_EQ(helpers().size(), 1u);
  ::kill(helpers()[0], SIGKILL);

  // Its heartbeat goes stale (15 s), then a whole done limit of silence (30 s) before the successor.
  std::string second;
  ASSERT_TRUE(eventually(
      [&] {
        auto text = read_file(helper_folder() / "trace.log");
        const std::string started = " session started (kill switch: True)";
        for (std::size_t at = text ? text->find(started) : std::string::npos; at != std::string::npos;
             at = text->find(started, at + 1))
          if (at >= 12 && text->compare(at - 12, 12, first) != 0) second = text->substr(at - 12, 12);
        return !second.empty();
      },
      std::chrono::seconds(120)))
      << "no successor was started";
  EXPECT_TRUE(tray_shows("Reconnecting\u2026"));
  shot("waiting for the new helper");
  ASSERT_TRUE(tray->click("Quit velmora"));
  EXPECT_EQ(wait_exit(), 0);
  EXPECT_TRUE(fs::exists(runtime_folder() / ("tun-stop-" + second))) << "the new helper has no stop file";

  std::ofstream(go).close();
  EXPECT_TRUE(eventually([&] { return fs::exists(marker("done", second)); })) << "the new helper ran on";
  EXPECT_TRUE(eventually([&] { return standins().empty(); })) << "a helper outlived the quit";
}

// The tunnel breaks, which is when a helper stands in its silent tunnel start (no heartbeat, no look at
// its stop file), and the user disconnects and connects again at once from the tray. The disconnect
// guesses the silent helper gone after its notice time; the connect must start no helper beside it,
// since the old one's teardown, once it comes out of the tunnel start, would remove the routes and the
// name-resolution rule the new one set.
TEST_F(FullDevice, AConnectRightAfterADisconnectWaitsUntilTheStalledHelperHasEnded) {
  ASSERT_TRUE(write_file_atomic(config_folder() / "settings.json", R"({"tunMode":true,"debug":true})").ok());
  const fs::path stall = place.path() / "stall";
  control({{"stall_while", stall.string()}});
  ASSERT_NO_FATAL_FAILURE(sign_in(kToken));
  ASSERT_NO_FATAL_FAILURE(open_log());
  ASSERT_TRUE(eventually([&] { return tray->has_item(); })) << "the client's tray item never registered";
  ASSERT_NO_FATAL_FAILURE(click_button("Connect"));
  ASSERT_TRUE(wait_for_button("Disconnect"));
  const std::string first = session_named();
  ASSERT_EQ(first.size(), 12u);

  std::ofstream(stall).close();
  ASSERT_TRUE(eventually([&] { return traced(first + " tunnel not running; starting it"); }))
      << "the helper never stood in its tunnel start";
  ASSERT_TRUE(tray->click("Disconnect"));
  ASSERT_TRUE(tray_shows("Not connected")) << "the disconnect never ended";
  ASSERT_TRUE(tray->click("Connect"));
  // The client's own word, in its troubleshooting log, that this start waits. A client that does not
  // wait never says it and asks for a second helper instead, which ends this wait at once; so seeing
  // the line is no race with the first helper's end, which only comes once the stall file goes.
  const std::string said = "waiting for an earlier full device session to end";
  const bool waiting = eventually([&] { return prompts() > 1u || find_containing(screen(), said) != nullptr; },
                                  std::chrono::seconds(60));
  ASSERT_EQ(prompts(), 1u) << "a second helper was asked for beside the stalled one";
  ASSERT_TRUE(waiting) << "the troubleshooting log never said \"" << said << "\"";
  shot("waiting for the stalled helper");
  EXPECT_EQ(helpers().size(), 1u);
  EXPECT_FALSE(fs::exists(marker("done", first)));

  fs::remove(stall);
  ASSERT_TRUE(wait_for("the state \"Protected\"", [](const std::vector<Element>& e) -> const Element* {
    for (const auto& node : e)
      if (node.role == "paragraph" && node.text.starts_with("Protected")) return &node;
    return nullptr;
  })) << "the connect never went on after the stalled helper ended";
  EXPECT_TRUE(wait_for_button("Disconnect"));
  EXPECT_TRUE(tray_shows("Connected \u00b7 Oslo"));
  const std::string second = session_named();
  EXPECT_NE(second, first);
  EXPECT_TRUE(traced(first + " stopping: stop requested=True, app running=True"));
  EXPECT_TRUE(fs::exists(marker("done", first)));
  EXPECT_TRUE(test::ended_before_started(trace(), first, second)) << "the two helpers ran at once";
  EXPECT_EQ(prompts(), 2u);
  shot("connected again");

  ASSERT_TRUE(tray->click("Quit velmora"));
  EXPECT_EQ(wait_exit(), 0);
  EXPECT_TRUE(eventually([&] { return fs::exists(marker("done", second)); })) << "the new helper ran on";
  EXPECT_TRUE(eventually([&] { return standins().empty(); })) << "a helper outlived the quit";
}

// The sign-out's disconnect cannot ask the helper to stop, and the key is deleted all the same: the
// window shows the sign-in screen and says why, as the stored files say; the quit asks the helper once
// the path is clear.
TEST_F(FullDevice, ASignOutWhoseDisconnectFailsShowsTheSignInScreenAndWhy) {
  const std::string why = kBlockedStop;
  ASSERT_NO_FATAL_FAILURE(sign_in(kToken));
  fs::path stop;
  ASSERT_NO_FATAL_FAILURE(connect_with_stop_file_blocked(stop));

  ASSERT_NO_FATAL_FAILURE(click_on("push button", "Settings"));
  ASSERT_TRUE(wait_for_heading("Settings"));
  ASSERT_NO_FATAL_FAILURE(click_on("push button", "Sign out"));
  ASSERT_TRUE(wait_for_text_containing("Signed out, but your network settings couldn't be put back: " + why))
      << "the sign-out's failure was not shown";
  EXPECT_TRUE(wait_for("the sign-in screen",
                       [](const std::vector<Element>& e) { return find(e, "password text", "Access key"); }));
  shot("signed out, and why");
  EXPECT_FALSE(stored_token().has_value());
  EXPECT_TRUE(tray_shows("Not connected"));
  EXPECT_EQ(helpers().size(), 1u) << "the helper that was never asked did not run on";

  fs::remove(stop);
  ASSERT_TRUE(tray->click("Quit velmora"));
  EXPECT_EQ(wait_exit(), 0);
  EXPECT_TRUE(eventually([&] { return standins().empty(); })) << "a helper outlived the quit";
}

// The window's Disconnect cannot ask the helper to stop: the home screen says why under "Not
// protected" until the next connect starts, which, with the path clear, asks the helper and waits for
// its end before the next one starts.
TEST_F(FullDevice, ADisconnectThatCouldNotAskTheHelperSaysWhyUntilTheNextConnect) {
  const std::string why = kBlockedStop;
  ASSERT_NO_FATAL_FAILURE(sign_in(kToken));
  fs::path stop;
  ASSERT_NO_FATAL_FAILURE(connect_with_stop_file_blocked(stop));
  const std::string first = session_named();

  ASSERT_NO_FATAL_FAILURE(click_button("Disconnect"));
  ASSERT_TRUE(wait_for_text_containing("Disconnected, but your network settings couldn't be put back: " + why))
      << "the disconnect's failure was not shown";
  EXPECT_TRUE(wait_for_button("Connect"));
  EXPECT_TRUE(find_containing(screen(), "Not protected"));
  EXPECT_TRUE(tray_shows("Not connected"));
  shot("disconnected, and why");
  EXPECT_EQ(helpers().size(), 1u) << "the helper that was never asked did not run on";

  fs::remove(stop);
  ASSERT_NO_FATAL_FAILURE(click_button("Connect"));
  EXPECT_TRUE(eventually([&] { return find_containing(screen(), why) == nullptr; }))
      << "the failure was still shown after the next connect started";
  ASSERT_TRUE(wait_for_button("Disconnect"));
  EXPECT_TRUE(fs::exists(marker("done", first))) << "the first helper was not asked before the next one started";
  EXPECT_EQ(prompts(), 2u);
  shot("connected again");

  ASSERT_TRUE(tray->click("Quit velmora"));
  EXPECT_EQ(wait_exit(), 0);
  EXPECT_TRUE(eventually([&] { return standins().empty(); })) << "a helper outlived the quit";
}

// The tray's Disconnect cannot ask the helper to stop, the window open and then closed to the tray:
// the toggle brings it forward, and it says in its language that the network settings were not put
// back, the native text after it, until the tray's next Connect starts one.
TEST_F(FullDevice, ATrayDisconnectThatCouldNotAskTheHelperSaysWhyInTheWindowsLanguage) {
  const std::string why = kBlockedStop;
  const std::string english = "Disconnected, but your network settings couldn't be put back: " + why;
  const std::string russian = "Отключено, но сетевые настройки вернуть не удалось: " + why;
  ASSERT_NO_FATAL_FAILURE(sign_in(kToken));
  fs::path stop;
  ASSERT_NO_FATAL_FAILURE(connect_with_stop_file_blocked(stop));
  const std::string first = session_named();

  ASSERT_TRUE(tray->click("Disconnect"));
  ASSERT_TRUE(wait_for_text_containing(english)) << "the tray's disconnect failure was not shown";
  EXPECT_TRUE(wait_for_button("Connect"));
  EXPECT_TRUE(find_containing(screen(), "Not protected"));
  EXPECT_TRUE(tray_shows("Not connected"));
  shot("disconnected from the tray, and why");
  EXPECT_EQ(helpers().size(), 1u) << "the helper that was never asked did not run on";

  fs::remove(stop);
  ASSERT_TRUE(tray->click("Connect"));
  ASSERT_TRUE(wait_for_button("Disconnect"));
  EXPECT_FALSE(find_containing(screen(), why)) << "the failure was still shown after the tray's connect";
  EXPECT_TRUE(fs::exists(marker("done", first))) << "the first helper was not asked before the next one started";
  const std::string second = session_named();
  ASSERT_EQ(second.size(), 12u);
  ASSERT_NE(second, first);

  // In Russian, with the window closed to the tray.
  ASSERT_NO_FATAL_FAILURE(click_on("push button", "Settings"));
  ASSERT_TRUE(wait_for_heading("Settings"));
  ASSERT_NO_FATAL_FAILURE(click(wait_for("the language Русский", [](const auto& e) -> const Element* {
    for (const auto& node : e)
      if (node.name == "Русский" && node.enabled) return &node;
    return nullptr;
  })));
  ASSERT_TRUE(tray_shows("Подключено \u00b7 Oslo")) << "the tray never followed the page into Russian";
  ASSERT_NO_FATAL_FAILURE(click_on("push button", "Подключение"));
  ASSERT_TRUE(wait_for_button("Отключиться"));
  ASSERT_NO_FATAL_FAILURE(block_stop_file(stop));
  ASSERT_NO_FATAL_FAILURE(close_to_tray());

  ASSERT_TRUE(tray->click("Отключиться"));
  ASSERT_TRUE(wait_for_text_containing(russian)) << "the window did not come forward with the failure in Russian";
  EXPECT_TRUE(desktop::window_named("velmora"));
  EXPECT_TRUE(wait_for_button("Подключиться"));
  EXPECT_TRUE(tray_shows("Не подключено"));
  shot("disconnected from the tray in Russian, and why");

  fs::remove(stop);
  ASSERT_TRUE(tray->click("Выход"));
  EXPECT_EQ(wait_exit(), 0);
  EXPECT_TRUE(eventually([&] { return standins().empty(); })) << "a helper outlived the quit";
}

// With the kill switch on, the window left on a screen other than the home screen and closed to the
// tray, the tray's Disconnect cannot ask the helper to stop: the window comes forward on that screen
// with the failure above it, with no click, until the tray's next Connect starts one.
TEST_F(FullDevice, ATrayDisconnectThatCouldNotAskTheHelperSaysWhyOnTheScreenTheWindowWasLeftOn) {
  const std::string line = std::string("Disconnected, but your network settings couldn't be put back: ") + kBlockedStop;
  const struct {
    std::string heading;
    std::string door;  // the start of the name of the home screen's button that opens it
  } screens[] = {{"Settings", "Settings"}, {"Your route", "Open your route"}};
  ASSERT_TRUE(write_file_atomic(config_folder() / "settings.json", R"({"tunMode":true,"killSwitch":true})").ok());
  ASSERT_NO_FATAL_FAILURE(sign_in(kToken));
  ASSERT_TRUE(eventually([&] { return tray->has_item(); })) << "the client's tray item never registered";
  ASSERT_NO_FATAL_FAILURE(click_button("Connect"));
  ASSERT_TRUE(wait_for_button("Disconnect"));

  for (const auto& left_on : screens) {
    SCOPED_TRACE("the window left on " + left_on.heading);
    ASSERT_NO_FATAL_FAILURE(click_on("push button", "Connect"));
    ASSERT_NO_FATAL_FAILURE(click(wait_for("the way to " + left_on.heading, [&](const auto& e) -> const Element* {
      for (const auto& node : e)
        if (node.role == "push button" && node.name.starts_with(left_on.door) && node.enabled) return &node;
      return nullptr;
    })));
    ASSERT_TRUE(wait_for_heading(left_on.heading));
    const std::string helper = session_named();
    fs::path stop;
    ASSERT_NO_FATAL_FAILURE(block_stop_file(stop));
    ASSERT_NO_FATAL_FAILURE(close_to_tray());

    ASSERT_TRUE(tray->click("Disconnect"));
    ASSERT_TRUE(eventually([] { return desktop::window_named("velmora").has_value(); }))
        << "the window did not come forward";
    ASSERT_TRUE(wait_for("the failure above " + left_on.heading, [&](const auto& e) -> const Element* {
      return find_text(e, "heading", left_on.heading) ? alert_holding(e, line) : nullptr;
    })) << "the failure was not shown on the screen the window was left on";
    EXPECT_TRUE(tray_shows("Not connected"));
    shot("disconnected from the tray on " + left_on.heading + ", and why");
    EXPECT_EQ(helpers().size(), 1u) << "the helper that was never asked did not run on";

    fs::remove(stop);
    ASSERT_TRUE(tray->click("Connect"));
    EXPECT_TRUE(eventually([&] {
      const auto now = screen();
      return find_text(now, "heading", left_on.heading) && !find_containing(now, kBlockedStop);
    })) << "the failure was still shown after the tray's next connect started";
    ASSERT_TRUE(tray_shows("Connected \u00b7 Oslo"));
    EXPECT_TRUE(fs::exists(marker("done", helper))) << "the helper was not asked before the next one started";
    shot("connected again from " + left_on.heading);
  }

  ASSERT_TRUE(tray->click("Quit velmora"));
  EXPECT_EQ(wait_exit(), 0);
  EXPECT_TRUE(eventually([&] { return standins().empty(); })) << "a helper outlived the quit";
}

// With the kill switch on, neither a sign-out nor the quit after it can ask the helper to stop, and it
// runs on, holding all traffic. The next start cannot switch it off either: its sign-in screen says so
// as the sign-out's did. With the path clear, the start after it switches the helper off, and says
// nothing.
TEST_F(FullDevice, AStartThatCannotSwitchOffTheKillSwitchLeftRunningSaysSoOnTheSignInScreen) {
  const std::string notice = std::string("Signed out, but your network settings couldn't be put back: ") + kBlockedStop;
  const auto notice_on_sign_in = [&](const auto& e) -> const Element* {
    return find(e, "password text", "Access key") ? alert_holding(e, notice) : nullptr;
  };
  ASSERT_TRUE(write_file_atomic(config_folder() / "settings.json", R"({"tunMode":true,"killSwitch":true})").ok());
  ASSERT_NO_FATAL_FAILURE(sign_in(kToken));
  fs::path stop;
  ASSERT_NO_FATAL_FAILURE(connect_with_stop_file_blocked(stop));
  const std::string helper = session_named();
  ASSERT_NO_FATAL_FAILURE(click_on("push button", "Settings"));
  ASSERT_TRUE(wait_for_heading("Settings"));
  ASSERT_NO_FATAL_FAILURE(click_on("push button", "Sign out"));
  ASSERT_TRUE(wait_for("the sign-out's failure on the sign-in screen", notice_on_sign_in));
  shot("signed out, and why");
  ASSERT_TRUE(tray->click("Quit velmora"));
  ASSERT_EQ(wait_exit(), 0);
  ASSERT_EQ(helpers().size(), 1u) << "the kill switch's helper did not outlive its client";

  ASSERT_NO_FATAL_FAILURE(launch());
  ASSERT_TRUE(wait_for("the start's failure on the sign-in screen", notice_on_sign_in))
      << "the start did not say that it could not switch the helper off";
  shot("started, and why the helper runs on");
  EXPECT_EQ(helpers().size(), 1u) << "the helper that was never asked did not run on";
  EXPECT_FALSE(fs::exists(marker("done", helper)));

  fs::remove(stop);
  ASSERT_TRUE(tray->click("Quit velmora"));
  ASSERT_EQ(wait_exit(), 0);
  ASSERT_NO_FATAL_FAILURE(launch());
  EXPECT_TRUE(eventually([&] { return fs::exists(marker("done", helper)) && standins().empty(); }))
      << "a start with the path clear did not switch the helper off";
  EXPECT_FALSE(alert_holding(screen(), kBlockedStop)) << "a start that switched the helper off said it could not";
  ASSERT_TRUE(tray->click("Quit velmora"));
  EXPECT_EQ(wait_exit(), 0);
}

}  // namespace
}  // namespace velmora::e2e
