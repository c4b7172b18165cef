/*
 * Checks that a signed configuration file, fetched through the tunnel from a loopback site, is
 * applied only when it verifies against the configuration key, fits the size limit, parses, and is
 * newer than the stored one. The fixture starts a connected client aimed at that site. `serve`
 * installs a body and its signature, and `refresh` runs one whole refresh to its end. Each test
 * then compares prefs, the manager's panel record, notice events and the "app config not updated"
 * log lines. A file served before `start_connected` is applied by the connect's own refresh.
 * Otherwise the site answers 404, and a test waits for that log line before its own refreshes, so
 * the two do not race.
 */
#include <condition_variable>
#include <future>
#include <mutex>

#include "connect_fixture.hpp"
#include "connection/core_manager.hpp"
#include "connection/services.hpp"
#include "connection/remote_config_refresh.hpp"
#include "runtime/runtime.hpp"
#include "support/test_signer.hpp"

namespace velmora {
namespace {

using test::PanelReply;

constexpr const char* kConfigPath = "/app-config.json";
// The signature is a separate file beside the config: the base64 of the signer's signature over
// the exact body bytes.
constexpr const char* kSignaturePath = "/app-config.json.sig";

// The client connected through the stand-in core, with the product site served from a loopback
// HTTPS server that the tunnel reaches, and the configuration and update keys made for the test.
class RemoteConfigTest : public ConnectTest {
 protected:
  // Two keys, so a file signed with the update key can be shown to fail the configuration check.
  test::TestSigner config_signer;
  test::TestSigner update_signer;
  test::FakePanel site;

  void start_connected() {
    ClientOptions o = road_options();
    // The site is addressed as localhost, the same host `config` writes into the panel URL.
    o.setup.endpoints.site_host = "localhost:" + std::to_string(site.port());
    o.setup.endpoints.config_pubkey = test::base64(config_signer.public_key_text());
    o.setup.endpoints.update_pubkey = test::base64(update_signer.public_key_text());
    start_client_with(std::move(o));
    sign_in_with_links({reality(vpn.add_port(test::Behaviour::ok()), "Oslo")});
    EXPECT_TRUE(call("connect").is_null());
  }

  // The site serves `body` and its signature file as the service makes it.
  void serve(const std::string& body, const test::TestSigner& signer) {
    site.on(kConfigPath, PanelReply::text(body));
    site.on(kSignaturePath, PanelReply::text(test::base64(signer.sign(body))));
  }
  void serve(const std::string& body) { serve(body, config_signer); }

  // `extra` is pasted between the issued number and the closing brace, so it must start with a
  // comma; config(10) gives {"panel":"<site url>","issued":10}.
  std::string config(std::uint64_t issued, const std::string& extra = "") const {
    return R"({"panel":")" + site.url("/", "localhost") + R"(","issued":)" + std::to_string(issued) + extra + "}";
  }

  std::shared_ptr<CoreManager> manager() { return services(app()).manager; }

  // One whole refresh, run on the client's runtime.
  void refresh() { app().runtime().block_on(refresh_remote_config(manager(), app(), kRoadToken)); }

  std::size_t notice_events() const { return shell.events_named("velmora:notice").size(); }
  // Tests compare how many of these lines there are before and after a refresh to tell whether
  // that refresh logged a failure.
  std::vector<std::string> not_updated_lines() const {
    std::vector<std::string> out;
    for (const auto& line : log_lines())
      if (line.starts_with("app config not updated: ")) out.push_back(line);
    return out;
  }
};

TEST_F(RemoteConfigTest, AConnectAppliesANewerSignedFile) {
  serve(config(10, R"(,"panel_ip":"127.0.0.1","probe_key":"probe-key-1",)"
                   R"("notice":{"id":"maint-1","text":{"ru":"Работы","en":"Maintenance tonight"}})"));
  // The file is served before the connect, so the connect's own refresh applies issue 10.
  start_connected();
  ASSERT_TRUE(test::eventually([&] { return notice_events() == 1; }));

  Prefs p = prefs();
  EXPECT_EQ(p.panelUrl, site.url("/", "localhost"));
  EXPECT_EQ(p.panelIssued, 10u);
  EXPECT_EQ(p.panelIp, "127.0.0.1");
  EXPECT_EQ(p.probeKey, "probe-key-1");
  ASSERT_TRUE(p.notice);
  EXPECT_EQ(p.notice->text.begin()->first, "en");
  EXPECT_EQ(manager()->panel.get().url, site.url("/", "localhost"));
  EXPECT_EQ(manager()->panel.get().ip, "127.0.0.1");
  EXPECT_TRUE(logged("panel moved to localhost"));
  // The command resolves the notice's text map to the single English string.
  EXPECT_EQ(call("get_notice"), json::parse(R"({"id":"maint-1","text":"Maintenance tonight"})"));
  EXPECT_TRUE(not_updated_lines().empty());
  // The account record came along through the tunnel.
  EXPECT_TRUE(test::eventually([&] { return manager()->account.get().has_value(); }));

  // The same file again: not newer, so nothing happens, not even a log line.
  refresh();
  EXPECT_EQ(notice_events(), 1u);
  EXPECT_EQ(prefs(), p);

  // A newer file at the same address without a pin keeps the pin; without a notice it drops it.
  serve(config(11));
  refresh();
  EXPECT_EQ(notice_events(), 2u);
  EXPECT_EQ(prefs().panelIp, "127.0.0.1");
  EXPECT_EQ(prefs().probeKey, "probe-key-1");
  EXPECT_FALSE(prefs().notice);
  EXPECT_EQ(manager()->panel.get().ip, "127.0.0.1");
  EXPECT_TRUE(call("get_notice").is_null());

  // A newer file at a new address without a pin drops the pin: the old address's IP is not the new
  // one's.
  const std::string moved = site.url("/moved/", "localhost");
  serve(R"({"panel":")" + moved + R"(","issued":12})");
  refresh();
  EXPECT_EQ(manager()->panel.get().url, moved);
  EXPECT_EQ(manager()->panel.get().ip, std::nullopt);
  EXPECT_EQ(prefs().panelUrl, moved);
  EXPECT_EQ(prefs().panelIp, std::nullopt);
}

TEST_F(RemoteConfigTest, AFileThatFailsACheckChangesNothing) {
  // Every path answers 404 until a test serves a file, so the connect's refresh fails and logs.
  site.otherwise(PanelReply::status_only(404));
  start_connected();
  ASSERT_TRUE(wait_for_log("app config not updated: HTTP 404"));
  serve(config(10, R"(,"notice":{"id":"n","text":{"en":"Hello"}})"));
  refresh();
  // Baseline: issue 10 is stored, so only a valid issue above 10 may change anything below.
  ASSERT_EQ(prefs().panelIssued, 10u);

  // Issue 20 with a different pin and notice, so any case that were applied would visibly change
  // prefs.
  const std::string newer = config(20, R"(,"panel_ip":"10.9.9.9","notice":{"id":"other","text":{"en":"Other"}})");
  std::string padded = config(20);
  // Spaces pad the still-valid, correctly signed JSON to exactly one byte over the limit, so only
  // the size check can reject it.
  padded.append(account::kRemoteConfigLimit + 1 - padded.size(), ' ');
  // Forty unclosed brackets: the size and signature can pass, but parsing fails.
  const std::string garbage = "{\"panel\":" + std::string(40, '[');

  struct Case {
    const char* name;
    PanelReply body;
    PanelReply signature;
    // An older issue is dropped silently, with no log line.
    std::string line;  // the log line; empty: none
  };
  const Case cases[] = {
      {"body changed after signing", PanelReply::text(newer + " "),
       PanelReply::text(test::base64(config_signer.sign(newer))), "signature doesn't match"},
      {"signed by the update key", PanelReply::text(newer), PanelReply::text(test::base64(update_signer.sign(newer))),
       "signature doesn't match"},
      {"unsigned", PanelReply::text(newer), PanelReply::status_only(404), "HTTP 404"},
      {"one byte over the limit", PanelReply::text(padded), PanelReply::text(test::base64(config_signer.sign(padded))),
       "config too large"},
      {"a body without end", PanelReply::huge(std::uint64_t{1} << 32, false),
       PanelReply::text(test::base64(config_signer.sign(newer))), "config too large"},
      {"a signature file over the limit", PanelReply::text(newer),
       PanelReply::huge(account::kRemoteConfigLimit + 1, true), "config too large"},
      {"garbage JSON", PanelReply::text(garbage), PanelReply::text(test::base64(config_signer.sign(garbage))),
       "config: "},
      {"an older issue", PanelReply::text(config(9)), PanelReply::text(test::base64(config_signer.sign(config(9)))),
       ""},
  };
  // Snapshots taken once: no case below may move any of them.
  const Prefs before = prefs();
  const std::string panel_before = manager()->panel.get().url;
  const auto pin_before = manager()->panel.get().ip;
  const std::size_t events_before = notice_events();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    site.on(kConfigPath, c.body);
    site.on(kSignaturePath, c.signature);
    // Counted per case, so each refresh must add exactly one line, or none for the older issue.
    const std::size_t lines_before = not_updated_lines().size();
    refresh();
    auto lines = not_updated_lines();
    if (c.line.empty()) {
      EXPECT_EQ(lines.size(), lines_before);
    } else {
      ASSERT_EQ(lines.size(), lines_before + 1);
      EXPECT_TRUE(lines.back().starts_with("app config not updated: " + c.line)) << lines.back();
    }
    EXPECT_EQ(prefs(), before);
    EXPECT_EQ(manager()->panel.get().url, panel_before);
    EXPECT_EQ(manager()->panel.get().ip, pin_before);
    EXPECT_EQ(notice_events(), events_before);
  }

  // A body of exactly the limit is read.
  std::string exact = config(21);
  // Padded to exactly the limit and still accepted: the limit is inclusive, and issue 21 beats the
  // stored 10.
  exact.append(account::kRemoteConfigLimit - exact.size(), ' ');
  serve(exact);
  refresh();
  EXPECT_EQ(prefs().panelIssued, 21u);
}

TEST_F(RemoteConfigTest, AnOlderFileFinishingLastNeverUndoesANewerOne) {
  site.otherwise(PanelReply::status_only(404));
  start_connected();
  ASSERT_TRUE(wait_for_log("app config not updated: HTTP 404"));

  // The first refresh gets the older file, but only after the second has fetched and applied the newer.
  const std::string older = config(5, R"(,"panel_ip":"10.0.0.5","notice":{"id":"old","text":{"en":"Old"}})");
  const std::string newer = config(6, R"(,"panel_ip":"10.0.0.6","notice":{"id":"new","text":{"en":"New"}})");
  // Shared by both site handlers and the test thread to order the two refreshes.
  std::mutex mutex;
  std::condition_variable changed;
  int config_requests = 0;
  bool release = false;
  std::string last_served;
  site.on(kConfigPath, [&](const test::RecordedRequest&) {
    std::unique_lock lock(mutex);
    // Only the first config request blocks, until `release`; later ones are served at once.
    const bool first = ++config_requests == 1;
    changed.notify_all();
    if (first) changed.wait(lock, [&] { return release; });
    // Recorded, so the signature handler signs whatever body was served last and each refresh's
    // pair verifies.
    last_served = first ? older : newer;
    return PanelReply::text(last_served);
  });
  site.on(kSignaturePath, [&](const test::RecordedRequest&) {
    std::lock_guard lock(mutex);
    return PanelReply::text(test::base64(config_signer.sign(last_served)));
  });

  // The first refresh runs in the background, and the test waits until its config request has
  // reached the site.
  auto first = std::async(std::launch::async, [&] { refresh(); });
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return config_requests == 1; }));
  }
  // The second refresh fetches, verifies and applies issue 6 while the first is still held.
  refresh();
  EXPECT_EQ(prefs().panelIssued, 6u);
  {
    std::lock_guard lock(mutex);
    release = true;
  }
  // The released first refresh now gets issue 5, correctly signed, which must not replace issue 6.
  changed.notify_all();
  first.get();

  Prefs p = prefs();
  EXPECT_EQ(p.panelIssued, 6u);
  EXPECT_EQ(p.panelIp, "10.0.0.6");
  ASSERT_TRUE(p.notice);
  EXPECT_EQ(p.notice->id, "new");
  EXPECT_EQ(manager()->panel.get().ip, "10.0.0.6");
  // Only issue 6's notice was ever announced.
  EXPECT_EQ(notice_events(), 1u);
}

}  // namespace
}  // namespace velmora
