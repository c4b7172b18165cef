/*
 * Exercises the report and log commands against a loopback HTTPS report service that the client
 * trusts through the test CA. `send_report` answers true when the service accepts, "refused" when
 * it rejects the report or the text is too long, false when the report is saved to the pending
 * folder for later, and "not_kept" when saving fails. Queued files are sent at the next start.
 * Other tests check the CSV export into Downloads and that redaction keeps tokens, server
 * addresses and the home path out of every output.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "account/access_key.hpp"
#include "connection/core_manager.hpp"
#include "connection/services.hpp"
#include "diagnostics/redaction/redactor.hpp"
#include "diagnostics/report/report_queue.hpp"
#include "connect_fixture.hpp"
#include "support/files.hpp"
#include "support/tcp_server.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using test::Behaviour;
using test::PanelReply;

// The client with the report service (HTTPS, test CA) on loopback.
class ReportTest : public ConnectTest {
 protected:
  test::FakePanel service;

  void start_reporting_client() {
    ClientOptions o = road_options();
    // The origin uses the bare loopback IP, and the CA file lets the client verify the service's
    // test certificate.
    o.setup.endpoints.api_origin = "https://127.0.0.1:" + std::to_string(service.port());
    o.setup.endpoints.ca_file = test::TestCa::shared().ca_file().string();
    start_client_with(std::move(o));
  }

  fs::path queue() const { return config_folder() / kPendingReportsFolder; }
  std::vector<std::string> queued() const {
    std::vector<std::string> names;
    std::error_code ec;
    // The error-code form ends the walk quietly, so a missing folder reads as an empty queue.
    for (fs::directory_iterator it(queue(), ec), end; !ec && it != end; it.increment(ec))
      names.push_back(it->path().filename().string());
    return names;
  }
  json send(const std::string& text) { return call("send_report", json{{"text", text}}.dump()); }
};

TEST_F(ReportTest, SendReportSaysWhatBecameOfTheReport) {
  start_reporting_client();
  // Accepted and refused replies are final; neither leaves a file in the queue.
  const std::pair<PanelReply, json> cases[] = {
      {PanelReply::status_only(202), true},
      {PanelReply::status_only(400), "refused"},
      {PanelReply::status_only(413), "refused"},
  };
  for (const auto& [reply, answer] : cases) {
    service.on("/api/report", reply);
    EXPECT_EQ(send("network report"), answer);
  }
  EXPECT_TRUE(queued().empty());

  service.on("/api/report", PanelReply::status_only(503));
  EXPECT_EQ(send("kept for later"), false);
  const auto names = queued();
  ASSERT_EQ(names.size(), 1u);
  // Thirteen digits, then a dash, six digits and .txt; 13 digits hold milliseconds since the
  // epoch.
  EXPECT_TRUE(std::regex_match(names[0], std::regex("\\d{13}-\\d{6}\\.txt"))) << names[0];
  EXPECT_EQ(test::file_text(queue() / names[0]), "kept for later");

  // A redirect is not followed: the report is kept, and the other place never hears of it.
  test::FakePanel elsewhere;
  // A 307 to another server is treated as a failure: the report is queued, not re-sent there.
  service.on("/api/report", PanelReply::redirect(307, elsewhere.url("/api/report")));
  EXPECT_EQ(send("redirected"), false);
  EXPECT_EQ(elsewhere.connections(), 0u);
  EXPECT_EQ(queued().size(), 2u);

  // Too long to send: refused without a request, which is why the count is 5 (three cases, the 503
  // and the redirect).
  EXPECT_EQ(send(std::string(kMaxReportBytes + 1, 'x')), "refused");
  EXPECT_EQ(service.requests().size(), 5u);
}

TEST_F(ReportTest, OfflineReportIsKeptOrSaysItWasNot) {
  test::RefusingPort offline;
  ClientOptions o = road_options();
  o.setup.endpoints.api_origin = "https://127.0.0.1:" + std::to_string(offline.port());
  start_client_with(std::move(o));
  EXPECT_EQ(send("offline"), false);
  EXPECT_EQ(queued().size(), 1u);

  fs::remove_all(queue());
  // A plain file where the queue folder belongs makes saving fail, so the answer is "not_kept".
  std::ofstream(queue()) << "a file where the queue folder should be";
  EXPECT_EQ(send("offline again"), "not_kept");
}

TEST_F(ReportTest, QueuedReportsAreSentAtStart) {
  fs::create_directories(queue());
  // A name a minute old, in the same millis-dash-six-digits form the client writes.
  const std::string name = std::to_string(unix_millis_now() - 60'000) + "-000000.txt";
  std::ofstream(queue() / name) << "from the last run";
  service.on("/api/report", PanelReply::status_only(202));
  start_reporting_client();
  ASSERT_TRUE(service.wait_for_requests(1, std::chrono::seconds(30)));
  const auto request = service.requests().front();
  EXPECT_EQ(request.body, "from the last run");
  // A queued report is marked as sent later, unlike a direct send.
  EXPECT_EQ(request.header("x-velmora-sent-later"), "1");
  EXPECT_TRUE(test::eventually([&] { return queued().empty(); }));
}

TEST_F(ReportTest, ExportGoesToDownloads) {
  start_reporting_client();
  const json path = call("export_log_csv", R"({"stamp":"20250131-235959"})");
  EXPECT_EQ(path, (home.path() / "Downloads" / "velmora-log-20250131-235959.csv").string());
  const std::string csv = test::file_text(path.get<std::string>());
  EXPECT_TRUE(csv.starts_with("time_utc,source,level,message\n")) << csv;
  // The same stamp again: the same file, replaced.
  services(app()).manager->log(app(), "a line after the first export");
  EXPECT_EQ(call("export_log_csv", R"({"stamp":"20250131-235959"})"), path);
  EXPECT_NE(test::file_text(path.get<std::string>()).find("a line after the first export"), std::string::npos);
  // A stamp with path steps is not used as given: the file still lands in Downloads under a
  // digits-only stamp.
  EXPECT_TRUE(std::regex_match(call("export_log_csv", R"({"stamp":"../../../x"})").get<std::string>(),
                               std::regex(".*/Downloads/velmora-log-\\d{8}-\\d{6}\\.csv")));
}

// The page's text is posted and queued as it came: the network report was filtered when it was
// made, and keeps the test servers' addresses on purpose.
TEST_F(ReportTest, SendReportPostsAndQueuesTheTextAsItCame) {
  start_reporting_client();
  sign_in_with_links({reality(vpn.add_port(Behaviour::ok()), "Oslo")});
  // The text holds the token and the home path, and both must reach the service and the queue
  // unchanged.
  const std::string text = "route XHTTP, port 8443: 203.0.113.7:8443 passed (" + std::string(kRoadToken) + ") in " +
                           home.path().string() + " via s1.example.com";
  service.on("/api/report", PanelReply::status_only(202));
  EXPECT_EQ(send(text), true);
  service.on("/api/report", PanelReply::status_only(503));
  EXPECT_EQ(send(text), false);
  ASSERT_EQ(service.requests().size(), 2u);
  for (const auto& request : service.requests()) EXPECT_EQ(request.body, text);
  const auto names = queued();
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(test::file_text(queue() / names[0]), text);
}

// A scrambled Hysteria link's password is one letter ("x"), its authentication text 7 bytes: hiding
// them would turn every "x" of the report into "[key]". Secrets under 8 bytes are never hidden.
TEST_F(ReportTest, AShortLinkPasswordLeavesTheReportAndTheExportReadable) {
  start_reporting_client();
  sign_in_with_links({hysteria(8443, "Oslo", true)});
  // The line contains "x" many times, so hiding a one-letter secret would mangle it.
  services(app()).manager->log(app(), "proxy exited; next: xray restart");

  const std::string report = call("debug_report").get<std::string>();
  EXPECT_NE(report.find("\nxray: "), std::string::npos) << report;
  EXPECT_NE(report.find("proxy exited; next: xray restart"), std::string::npos) << report;
  EXPECT_EQ(report.find("[key]"), std::string::npos) << report;
  const std::string csv = test::file_text(call("export_log_csv", "{}").get<std::string>());
  EXPECT_NE(csv.find("proxy exited; next: xray restart"), std::string::npos) << csv;
}

// A distinctive token and server address go through sign-in, a connect and the log; neither, nor
// the home folder, comes out in the redacted text, the support report or the CSV export.
TEST_F(ReportTest, CanaryAppearsInNoOutput) {
  const std::string token = "CanaryTok3n-q7Zx91";
  const std::string server = "127.83.41.97";
  const std::uint16_t vpn_port = vpn.add_port(Behaviour::ok());
  // The canary address is forwarded to the fake VPN port; the test is skipped where that address
  // cannot be bound.
  const std::uint16_t server_port = test::reserve_port();
  const auto forwarder = test::forwarder(server, server_port, vpn_port);
  if (!forwarder) GTEST_SKIP() << server << " cannot be bound here";
  start_reporting_client();
  const std::string link = reality(server_port, "Oslo", server);
  const std::string long_key = account::encode_access_key(token, {link});
  EXPECT_TRUE(call("sign_in", json{{"token", long_key}}.dump()).is_null());
  EXPECT_TRUE(call("connect").is_null());
  // The connect really went through the canary address.
  ASSERT_EQ(call("status")["detail"]["address"], server);

  const std::string home_path = home.path().string();
  auto manager = services(app()).manager;
  manager->log(app(), "pasted key " + long_key + " for " + token);
  manager->log(app(), "dialing " + server + ":" + std::to_string(server_port) + " from " + home_path + "/.config");
  manager->log(app(), "{\"token\":\"" + token + "\",\"dir\":\"" + home_path + "\"}");

  std::string everything;
  // The raw log must hold both canaries first, or their absence from the outputs would prove
  // nothing.
  for (const auto& e : app().state<DebugState>()->logs_snapshot()) everything += e.msg + "\n";
  ASSERT_NE(everything.find(token), std::string::npos);
  ASSERT_NE(everything.find(server), std::string::npos);

  auto redactor = Redactor::make(app(), *manager);
  ASSERT_TRUE(redactor) << redactor.error().message();
  std::vector<std::pair<std::string, std::string>> outputs;
  outputs.emplace_back("redacted log", redactor->redact(everything));
  outputs.emplace_back("support report", call("debug_report").get<std::string>());
  outputs.emplace_back("csv", test::file_text(call("export_log_csv", "{}").get<std::string>()));

  for (const auto& [what, text] : outputs) {
    // Guards against an empty or near-empty output passing the absence checks.
    EXPECT_GT(text.size(), 200u) << what;
    // The key's first 24 characters also count as a leak, not only the whole key.
    for (const std::string& canary : {token, server, home_path, long_key.substr(0, 24)})
      EXPECT_EQ(text.find(canary), std::string::npos) << canary << " in the " << what << ":\n" << text;
  }
  EXPECT_TRUE(call("disconnect").is_null());
}

}  // namespace
}  // namespace velmora
