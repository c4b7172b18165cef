/*
 * Integration tests of the command table the page calls, run on test::AppFixture. Each test starts
 * the app and invokes commands by name with JSON arguments through call, call_error or
 * shell.invoke. It then checks the answers, the settings.json saved in the config folder, the tray
 * items and the shell's events. The tests cover registration, argument refusals, status and logs,
 * setters that persist, tray text that follows the language and the status, notices, split
 * cleaning and its limits, autostart and site opening, and which setting commands still run while
 * the pages close at quit. SplitCleaning.Table calls clean_split directly, without the fixture.
 */
#include <fstream>
#include <functional>
#include <optional>
#include <set>

#include "app/commands.hpp"
#include "app/split_cleaning.hpp"
#include "app/tray.hpp"
#include "connection/core_manager.hpp"
#include "connection/services.hpp"
#include "log/debug_state.hpp"
#include "settings/settings.hpp"
#include "support/app_fixture.hpp"
#include "util/atomic_file.hpp"

namespace velmora {
namespace {
namespace fs = std::filesystem;

using CommandsTest = test::AppFixture;

// Lists every command name the page may call; adding or removing a command means updating both
// this list and the count below.
TEST_F(CommandsTest, EveryCommandIsRegistered) {
  const char* names[] = {"status",
                         "signed_in",
                         "access_key",
                         "get_notice",
                         "get_prefs",
                         "set_close_to_tray",
                         "set_tun_mode",
                         "set_kill_switch",
                         "set_connect_on_start",
                         "set_block_ads",
                         "set_debug",
                         "set_route_mode",
                         "set_route_via",
                         "set_language",
                         "dismiss_notice",
                         "set_place",
                         "get_places",
                         "get_split",
                         "set_split",
                         "set_autostart",
                         "open_site",
                         "network_report_text",
                         "recent_logs",
                         "debug_log",
                         "debug_figures",
                         "export_log_csv",
                         "sign_in",
                         "sign_out",
                         "account",
                         "connect",
                         "disconnect",
                         "connection_info",
                         "traffic",
                         "network_test",
                         "network_test_ways",
                         "network_test_cancel",
                         "send_report",
                         "run_checks",
                         "debug_report",
                         "debug_snapshot",
                         "reconnect_now",
                         "restore_failure",
                         "show_terminal",
                         "list_apps",
                         "check_update",
                         "install_update",
                         "update_failure"};
  CommandTable table = make_command_table();
  // The list holds 47 distinct names, so the size check together with the membership checks pins
  // the table to exactly these names.
  EXPECT_EQ(table.size(), 47u);
  for (const char* name : names) EXPECT_TRUE(table.count(name)) << name;
}

// Each case sends bad arguments to a started app. A null expected error only requires the answer
// to mention invalid args, because its exact wording is not pinned.
TEST_F(CommandsTest, BridgeRefusals) {
  start();
  struct Case {
    const char* command;
    const char* args;
    const char* error;
  };
  // Command names are case-sensitive ("Status" is not found) and enum values are lower case. A
  // missing required key is reported in its own form, apart from a wrongly typed one.
  const Case cases[] = {
      {"Status", "{}", "command Status not found"},
      {"set_route_mode", R"({"mode":"Stealth"})",
       "invalid args `mode` for command `set_route_mode`: unknown variant, expected `stealth` or `speed`"},
      {"set_debug", R"({"on":"yes"})", "invalid args `on` for command `set_debug`: invalid type: expected a boolean"},
      {"show_terminal", "{}", "command show_terminal missing required key on"},
      {"set_route_via", R"({"via":"Auto"})", nullptr},
      {"set_split", R"({"split":{"mode":"all"}})", nullptr},
      {"set_split", R"({"split":{"sites":[1]}})", nullptr},
  };
  for (const auto& c : cases) {
    std::string error = call_error(c.command, c.args);
    if (c.error)
      EXPECT_EQ(error, c.error);
    else
      EXPECT_NE(error.find("invalid args"), std::string::npos) << error;
  }
  // No refused call may have saved anything, so settings.json must still not exist afterwards.
  EXPECT_FALSE(fs::exists(config_folder() / "settings.json"));
  // Optional arguments may be left out.
  EXPECT_TRUE(call("check_update").is_null());
}

// Checks the status and log commands before and after the manager is given an error status.
TEST_F(CommandsTest, StatusAndLogs) {
  start();
  EXPECT_EQ(call("status"), json::parse(R"({"state":"disconnected"})"));
  // Before any network test the report command answers an internal error. Writing the text into
  // the LastNetworkTest state directly makes the command answer that text.
  EXPECT_EQ(call_error("network_report_text"), "internal: no network test has run");
  app().state<LastNetworkTest>()->report_text = "report";
  EXPECT_EQ(call("network_report_text"), "report");
  auto manager = services(app()).manager;
  // A single ErrorStatus shows up in three places: in recent_logs as a couldn't-connect line, in
  // the debug log as one warn entry, and in the tray's status and toggle items.
  manager->set_status(app(), ErrorStatus{"boom"});
  EXPECT_EQ(call("recent_logs"), json::parse(R"(["couldn't connect: boom"])"));
  auto debug = call("debug_log");
  ASSERT_EQ(debug.size(), 1u);
  EXPECT_EQ(debug[0]["level"], "warn");
  EXPECT_EQ(call("debug_figures")["rx_total"], 0);
  EXPECT_EQ(tray.item("status")->text, "Couldn't connect");
  EXPECT_EQ(tray.item("toggle")->text, "Try again");
}

// Each setter answers null and is saved at once. A fresh Settings::load from the config folder, as
// a restart would do, sees every value.
TEST_F(CommandsTest, SettersSaveAndSurviveARestart) {
  start();
  EXPECT_TRUE(call("set_kill_switch", R"({"on":true})").is_null());
  call("set_route_mode", R"({"mode":"speed"})");
  call("set_route_via", R"({"via":{"chain":null}})");
  // An empty place is stored as an empty string, which is kept apart from having no place at all.
  call("set_place", R"({"place":""})");
  call("dismiss_notice", R"({"id":"nobody"})");
  Prefs saved = Settings::load(config_folder()).get();
  EXPECT_TRUE(saved.killSwitch);
  EXPECT_EQ(saved.routeMode, RouteMode::Speed);
  EXPECT_EQ(saved.routeVia, RouteVia::Chain);
  EXPECT_EQ(saved.place, "");
  EXPECT_EQ(saved.noticeDismissed, "nobody");
  // Leaving the place key out clears the stored place, so load reports none.
  call("set_place", "{}");
  EXPECT_FALSE(Settings::load(config_folder()).get().place);
  // get_prefs shows enums in lower case, and autostart is reported false because it was never
  // turned on.
  auto prefs = call("get_prefs");
  EXPECT_EQ(prefs["routeMode"], "speed");
  EXPECT_EQ(prefs["autostart"], false);
}

// Checks the raw JSON text of get_prefs rather than the parsed value, which pins the key order of
// the view: closeToTray then language first, and place then autostart last.
TEST_F(CommandsTest, PrefsViewKeyOrder) {
  start();
  auto answer = shell.invoke("get_prefs");
  ASSERT_TRUE(answer.ok);
  // rfind at position 0 tests for a prefix; it returns 0 only when the text starts with the given
  // string.
  EXPECT_EQ(answer.json.rfind(R"({"closeToTray":true,"language":"en",)", 0), 0u) << answer.json;
  EXPECT_NE(answer.json.find(R"("place":null,"autostart":false})"), std::string::npos) << answer.json;
}

// A directory put where settings.json goes makes the save fail. The command answers an internal
// error, yet the value stays set in memory, as get_prefs shows.
TEST_F(CommandsTest, FailedSaveAnswersInternalAndKeepsTheValue) {
  start();
  fs::create_directories(config_folder() / "settings.json");
  std::string error = call_error("set_block_ads", R"({"on":true})");
  EXPECT_EQ(error.rfind("internal: ", 0), 0u) << error;
  EXPECT_TRUE(call("get_prefs")["blockAds"]);
}

// Each case checks the stored language and the tray texts. Only the exact codes ru and zh are
// kept, while ZH, zh-CN and the empty string all fall back to en.
TEST_F(CommandsTest, LanguageRetextsTheTray) {
  start();
  const std::tuple<const char*, const char*, const char*, const char*> cases[] = {
      {"ru", "ru", "Открыть velmora", "Выход"},     {"zh", "zh", "打开 velmora", "退出 velmora"},
      {"ZH", "en", "Open velmora", "Quit velmora"}, {"zh-CN", "en", "Open velmora", "Quit velmora"},
      {"", "en", "Open velmora", "Quit velmora"},
  };
  for (const auto& [lang, stored, open, quit] : cases) {
    call("set_language", json{{"lang", lang}}.dump());
    shell.drain();
    EXPECT_EQ(call("get_prefs")["language"], stored);
    EXPECT_EQ(tray.item("open")->text, open);
    EXPECT_EQ(tray.item("quit")->text, quit);
  }
  // The loop ends on en, so switching to ru here also retexts the status item and the tooltip.
  call("set_language", R"({"lang":"ru"})");
  shell.drain();
  EXPECT_EQ(tray.item("status")->text, "Не подключено");
  EXPECT_EQ(tray.tooltip(), "velmora: Не подключено");
}

// Each status set on the manager changes the tray. A connecting status shows a disabled Connect
// toggle, and a connected one shows the place in the tooltip and a Disconnect toggle.
TEST_F(CommandsTest, TrayFollowsTheStatus) {
  start();
  auto manager = services(app()).manager;
  manager->set_status(app(), Connecting{});
  shell.drain();
  EXPECT_EQ(tray.item("toggle")->text, "Connect");
  EXPECT_FALSE(tray.item("toggle")->enabled);
  manager->set_status(app(), Connected{1, "Berlin", "1.2.3.4"});
  shell.drain();
  EXPECT_EQ(tray.tooltip(), "velmora: Connected · Berlin");
  EXPECT_EQ(tray.item("toggle")->text, "Disconnect");
  // The reconnecting status is checked twice: through the status command and as the payload of the
  // last velmora:status event the shell received.
  manager->set_status(app(), Reconnecting{3});
  EXPECT_EQ(call("status"), json::parse(R"({"state":"reconnecting","detail":{"attempt":3}})"));
  auto events = shell.events_named("velmora:status");
  EXPECT_EQ(events.back().payload, R"({"state":"reconnecting","detail":{"attempt":3}})");
}

// With no tray at setup, the tray is built only after the status has changed, and it must still
// show the current reconnecting status.
TEST_F(CommandsTest, ATrayBuiltAfterStartUpShowsWhereTheSessionIs) {
  auto o = options();
  o.setup.tray = nullptr;
  ASSERT_TRUE(start(std::move(o)).ok());
  services(app()).manager->set_status(app(), Reconnecting{2});
  ASSERT_TRUE(build_tray(app(), tray).ok());
  shell.drain();
  EXPECT_EQ(tray.item("status")->text, "Reconnecting…");
  EXPECT_EQ(tray.item("toggle")->text, "Disconnect");
  EXPECT_EQ(tray.tooltip(), "velmora: Reconnecting…");
}

// A notice is shown in the page language, hidden once its end time is reached, and hidden only by
// dismissing its own id.
TEST_F(CommandsTest, Notice) {
  start();
  // Writes a notice straight into Settings, with English and Russian text and an optional end time
  // in seconds since 1970.
  auto set_notice = [&](std::optional<std::uint64_t> until) {
    ASSERT_TRUE(app()
                    .state<Settings>()
                    ->update([&](Prefs& p) {
                      p.notice = Notice{"n1", {{"en", "hello"}, {"ru", "привет"}}, until};
                    })
                    .ok());
  };
  EXPECT_TRUE(call("get_notice").is_null());
  set_notice(std::nullopt);
  EXPECT_EQ(call("get_notice"), json::parse(R"({"id":"n1","text":"hello"})"));
  call("set_language", R"({"lang":"ru"})");
  EXPECT_EQ(call("get_notice")["text"], "привет");
  auto now = static_cast<std::uint64_t>(std::time(nullptr));
  // An end time of now already hides the notice, while an end time an hour later keeps it shown.
  set_notice(now);
  EXPECT_TRUE(call("get_notice").is_null());
  set_notice(now + 3600);
  EXPECT_FALSE(call("get_notice").is_null());
  call("dismiss_notice", R"({"id":"n1"})");
  EXPECT_TRUE(call("get_notice").is_null());
  // Only one dismissed id is stored, so dismissing another id replaces n1 and the notice shows
  // again.
  call("dismiss_notice", R"({"id":"other"})");
  EXPECT_FALSE(call("get_notice").is_null());
}

// set_split answers with the cleaned view. Sites are normalised and deduplicated, apps are cut to
// their file name and deduplicated regardless of ASCII case with the first spelling kept, blanks
// are dropped, and unusable entries are listed under rejected.
TEST_F(CommandsTest, SplitLists) {
  start();
  EXPECT_EQ(call("get_split"),
            json::parse(R"({"mode":"off","sites":[],"apps":[],"appsSupported":true,"rejected":[]})"));
  auto view = call("set_split", R"({"split":{"mode":"exclude",
      "sites":["  HTTPS://Example.COM/path?q=1 ", "example.com", "   ", "bad_site", "10.0.0.0/+8"],
      "apps":["C:\\Apps\\Tool.exe", "tool.EXE", "TOOL.exe", "a/b/", "  "]}})");
  EXPECT_EQ(view["sites"], json::parse(R"(["example.com","10.0.0.0/+8"])"));
  EXPECT_EQ(view["apps"], json::parse(R"(["Tool.exe"])"));
  EXPECT_EQ(view["rejected"], json::parse(R"(["bad_site","a/b/"])"));
  // Rejected entries appear only in the answer to set_split and are not stored, so get_split lists
  // none.
  EXPECT_EQ(call("get_split")["rejected"], json::array());

  // An include list with nothing valid is refused as a whole, and the earlier exclude split stays
  // in place.
  EXPECT_EQ(call_error("set_split", R"({"split":{"mode":"include","sites":["bad_site"]}})"),
            "None of the listed sites or apps is valid, so nothing would use the VPN. Fix the list, or turn split "
            "tunneling off.");
  EXPECT_EQ(call("get_split")["mode"], "exclude");

  // 600 distinct sites are cut to the first 500 in order, so the last one kept is s499.
  json many = json::array();
  for (int i = 0; i < 600; ++i) many.push_back("s" + std::to_string(i) + ".example.com");
  view = call("set_split", json{{"split", {{"mode", "include"}, {"sites", many}}}}.dump());
  EXPECT_EQ(view["sites"].size(), 500u);
  EXPECT_EQ(view["sites"].back(), "s499.example.com");
}

// Table test of clean_split without the app: each case gives the typed split, the split it keeps
// and the rejected entries in order.
TEST(SplitCleaning, Table) {
  struct Case {
    const char* name;
    Split typed;
    Split kept;
    std::vector<std::string> rejected;
  };
  // The two apps written with escaped bytes differ beyond ASCII case, so both stay, while Tool.exe
  // and tOOL.EXE collapse into the first.
  std::vector<Case> cases = {
      {"sites equal once normalised, apps equal but for ASCII case",
       {SplitMode::Exclude,
        {"Example.com", " https://example.com/x", "10.0.0.1", "10.0.0.1"},
        {"Tool.exe", "C:\\T\\tOOL.EXE",
         "\xC3\x89"
         "dit.exe",
         "\xC3\xA9"
         "dit.exe"}},
       {SplitMode::Exclude,
        {"example.com", "10.0.0.1"},
        {"Tool.exe",
         "\xC3\x89"
         "dit.exe",
         "\xC3\xA9"
         "dit.exe"}},
       {}},
      {"rejected: sites, then apps, duplicates kept",
       {SplitMode::Include, {" bad_site ", "bad_site"}, {"a*", "b/"}},
       {SplitMode::Include, {}, {}},
       {"bad_site", "bad_site", "a*", "b/"}},
  };
  // A pasted list far past the cut: the first 500 distinct entries stay in first-seen order, and the
  // answer names only the first rejected entries.
  Case pasted{"a hundred thousand entries each", {SplitMode::Exclude, {}, {}}, {SplitMode::Exclude, {}, {}}, {}};
  // Each index adds one site and one app. Sites cycle through three forms: a mixed-case name, a
  // distinct bad_ entry, and the same name as an https address, with n running 0 to 699. Apps
  // alternate two casings of the same name, so 700 distinct names of each kind exist, more than
  // the caps.
  for (std::size_t i = 0; i < 100'000; ++i) {
    const std::string n = std::to_string(i / 3 % 700);
    switch (i % 3) {
      case 0:
        pasted.typed.sites.push_back("S" + n + ".Example.COM");
        break;
      case 1:
        pasted.typed.sites.push_back("bad_" + std::to_string(i));
        break;
      default:
        pasted.typed.sites.push_back("https://s" + n + ".example.com/path");
        break;
    }
    const std::string app = std::to_string(i / 2 % 700);
    pasted.typed.apps.push_back(i % 2 ? "aPP" + app + ".EXE" : "App" + app + ".exe");
  }
  // The kept sites are the lower-case forms of the first kMaxSplitSites names in first-seen order.
  // The kept apps use the spelling seen first, which comes from the even indices.
  for (std::size_t n = 0; n < kMaxSplitSites; ++n)
    pasted.kept.sites.push_back("s" + std::to_string(n) + ".example.com");
  for (std::size_t n = 0; n < kMaxSplitApps; ++n) pasted.kept.apps.push_back("App" + std::to_string(n) + ".exe");
  // The rejected list stops at kMaxSplitRejected and holds the bad_ entries in input order: bad_1,
  // bad_4, bad_7 and so on.
  for (std::size_t i = 1; pasted.rejected.size() < kMaxSplitRejected; i += 3) {
    pasted.rejected.push_back("bad_" + std::to_string(i));
  }
  cases.push_back(std::move(pasted));

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CleanedSplit cleaned = clean_split(c.typed);
    EXPECT_EQ(cleaned.split, c.kept);
    EXPECT_EQ(cleaned.rejected, c.rejected);
  }
}

// Every text the page stores is bounded before any work: a 64 MiB place used to be rewritten into
// settings.json at every later change.
TEST_F(CommandsTest, OverlongArgumentsAreRefusedBeforeAnyChange) {
  start();
  auto split_of = [](const char* list, json entries) {
    return json{{"split", {{"mode", "exclude"}, {list, std::move(entries)}}}}.dump();
  };
  // too_many is one entry past kMaxSplitEntries and long_entry is one byte past
  // kMaxSplitEntryBytes. The expected errors put those limits at 100000 entries and 4096 bytes,
  // and the place and notice id limits at 8192 and 256 bytes.
  const json too_many = json::array_t(kMaxSplitEntries + 1, "a.example.com");
  const std::string long_entry(kMaxSplitEntryBytes + 1, 'a');
  struct Case {
    const char* command;
    std::string args;
    std::string error;
  };
  const Case cases[] = {
      {"set_place", json{{"place", std::string(8193, 'p')}}.dump(),
       "invalid args `place` for command `set_place`: invalid length 8193, expected at most 8192 bytes"},
      {"dismiss_notice", json{{"id", std::string(257, 'n')}}.dump(),
       "invalid args `id` for command `dismiss_notice`: invalid length 257, expected at most 256 bytes"},
      {"set_split", split_of("sites", too_many),
       "invalid args `split` for command `set_split`: invalid length 100001, expected at most 100000 entries in "
       "`sites`"},
      {"set_split", split_of("apps", too_many),
       "invalid args `split` for command `set_split`: invalid length 100001, expected at most 100000 entries in "
       "`apps`"},
      {"set_split", split_of("sites", {"a.example.com", long_entry}),
       "invalid args `split` for command `set_split`: invalid length 4097, expected at most 4096 bytes for an entry "
       "of `sites`"},
      {"set_split", split_of("apps", {long_entry}),
       "invalid args `split` for command `set_split`: invalid length 4097, expected at most 4096 bytes for an entry "
       "of `apps`"},
  };
  for (const auto& c : cases) EXPECT_EQ(call_error(c.command, c.args), c.error) << c.command;
  // Every refusal comes before any save, so settings.json was never written.
  EXPECT_FALSE(fs::exists(config_folder() / "settings.json"));

  // Values exactly at each limit are accepted and stored at full length.
  call("set_place", json{{"place", std::string(8192, 'p')}}.dump());
  call("dismiss_notice", json{{"id", std::string(256, 'n')}}.dump());
  const std::string longest_site = "https://b.example.com/" + std::string(kMaxSplitEntryBytes - 22, 'x');
  // kMaxSplitEntries - 1 copies plus the long site make exactly the entry limit, and the copies
  // collapse to one a.example.com.
  json most = json::array_t(kMaxSplitEntries - 1, "a.example.com");
  most.push_back(longest_site);
  auto view = call("set_split", split_of("sites", most));
  EXPECT_EQ(view["sites"], json::parse(R"(["a.example.com","b.example.com"])"));
  Prefs saved = Settings::load(config_folder()).get();
  EXPECT_EQ(saved.place->size(), 8192u);
  EXPECT_EQ(saved.noticeDismissed->size(), 256u);
}

// Turning autostart on writes the Run value as the quoted program path followed by --minimized,
// read back through the platform registry.
TEST_F(CommandsTest, AutostartAndSite) {
  start();
  EXPECT_EQ(call("set_autostart", R"({"on":true})"), true);
  EXPECT_EQ(call("get_prefs")["autostart"], true);
  auto run = platform::read_text(platform::Registry::current(), platform::kRunKey, platform::kAutostartValueName);
  EXPECT_EQ(**run, "\"/opt/velmora/velmora\" --minimized");
  EXPECT_EQ(call("set_autostart", R"({"on":false})"), false);

  // The buy page opens the #get address on the site host. An unknown page and a failing URL opener
  // both answer internal errors.
  EXPECT_TRUE(call("open_site", R"({"page":"buy"})").is_null());
  EXPECT_EQ(shell.opened_urls().back(), "https://" + built_in_endpoints().site_host + "/#get");
  EXPECT_EQ(call_error("open_site", R"({"page":"help"})"), "internal: unknown page help");
  shell.fail_open_url("no browser");
  EXPECT_EQ(call_error("open_site", R"({"page":"buy"})"), "internal: no browser");
}

// At quit the pages close after the disconnect, while the services still live: a choice the user made
// right before the quit is stored then, and nothing else the page asks for runs any more.
TEST_F(CommandsTest, EverySettingSentWhileThePagesCloseAtQuitIsStored) {
  start();
  struct Case {
    std::string command;
    const char* args;
    std::function<bool(const Prefs& stored)> done;
  };
  // One case per command that stores a setting, each with a check that its value reached the
  // stored settings.
  const Case cases[] = {
      {"set_close_to_tray", R"({"on":false})", [](const Prefs& p) { return !p.closeToTray; }},
      {"set_tun_mode", R"({"on":true})", [](const Prefs& p) { return p.tunMode; }},
      {"set_route_mode", R"({"mode":"speed"})", [](const Prefs& p) { return p.routeMode == RouteMode::Speed; }},
      {"set_route_via", R"({"via":"cdn"})", [](const Prefs& p) { return p.routeVia == RouteVia::Cdn; }},
      {"set_kill_switch", R"({"on":true})", [](const Prefs& p) { return p.killSwitch; }},
      {"set_connect_on_start", R"({"on":true})", [](const Prefs& p) { return p.connectOnStart; }},
      {"set_block_ads", R"({"on":true})", [](const Prefs& p) { return p.blockAds; }},
      {"set_debug", R"({"on":true})", [](const Prefs& p) { return p.debug; }},
      {"set_language", R"({"lang":"ru"})", [](const Prefs& p) { return p.language == "ru"; }},
      {"dismiss_notice", R"({"id":"n1"})", [](const Prefs& p) { return p.noticeDismissed == "n1"; }},
      {"set_place", R"({"place":"Home"})", [](const Prefs& p) { return p.place == "Home"; }},
      {"set_split", R"({"split":{"mode":"exclude","sites":["example.com"]}})",
       [](const Prefs& p) {
         return p.split == Split{SplitMode::Exclude, {"example.com"}, {}};
       }},
      {"set_autostart", R"({"on":true})",
       [](const Prefs&) {
         auto run =
             platform::read_text(platform::Registry::current(), platform::kRunKey, platform::kAutostartValueName);
         return run && run->has_value();
       }},
  };
  std::vector<shell::CommandAnswer> answers;
  std::optional<shell::CommandAnswer> connect;
  // The hook runs while the pages close during exit. Every setting command is sent then, followed
  // by connect, which must be turned away.
  shell.when_pages_close([&] {
    for (const auto& c : cases) answers.push_back(shell.invoke(c.command, c.args));
    connect = shell.invoke("connect");
  });
  // If the quit closes no pages the hook never runs, and the size check below fails.
  client->exit();
  ASSERT_EQ(answers.size(), std::size(cases)) << "the quit closed no pages";

  // Settings are reloaded from disk, so each done check sees only what was actually saved.
  Prefs stored = Settings::load(config_folder()).get();
  std::set<std::string, std::less<>> listed;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    listed.insert(c.command);
    EXPECT_TRUE(answers[i].ok) << c.command << ": " << answers[i].error;
    EXPECT_TRUE(c.done(stored)) << c.command << " sent at quit changed nothing";
  }
  ASSERT_TRUE(connect);
  EXPECT_FALSE(connect->ok);
  EXPECT_EQ(connect->error, "the application is quitting");

  // Any other command served at quit would run while the client winds down.
  std::set<std::string, std::less<>> marked;
  // The commands marked stores_setting in the table must be exactly the ones in the cases, so a
  // new setting command needs a case here.
  for (const auto& [name, spec] : make_command_table())
    if (spec.stores_setting) marked.insert(name);
  EXPECT_EQ(marked, listed);
}

// Without stored credentials, signed_in is false, access_key is refused, and the places view is
// empty with no place.
TEST_F(CommandsTest, SignedInWithoutCredentials) {
  start();
  EXPECT_EQ(call("signed_in"), false);
  EXPECT_EQ(call_error("access_key"), "not signed in");
  EXPECT_EQ(call("get_places"), json::parse(R"({"places":[],"place":null})"));
}

}  // namespace
}  // namespace velmora
