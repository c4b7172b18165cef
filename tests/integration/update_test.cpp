/*
 * Integration tests of how a connected client updates itself. A check fetches a signed manifest
 * through the tunnel and keeps a newer version as the pending offer. Install downloads the
 * package, verifies it against the built-in key, checks the target folder, disconnects and hands
 * over to an installer that unpacks over the client's folder and restarts the client. The fixture
 * logs each installer start to a file and each hand-over pid under a mutex, so tests can assert
 * nothing ran. Every install that fails before the hand-over leaves the user connected and the
 * offer spent.
 */
#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>

#include "connect_fixture.hpp"
#include "connection/core_manager.hpp"
#include "connection/services.hpp"
#include "support/fake_update_server.hpp"
#include "support/files.hpp"
#include "support/read_only_folder.hpp"
#include "support/temp_dir.hpp"
#include "update/installer.hpp"
#include "update/manifest.hpp"
#include "update/pending_update.hpp"
#include "update/updater.hpp"

namespace velmora {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::PanelReply;
using test::Release;

constexpr const char* kRunning = "0.2.8";
// 256 * 1024 = 262144 bytes, the figure the size-limit errors quote.
constexpr std::size_t kPackageLimit = 256 * 1024;

// The client connected through the stand-in core, running version 0.2.8 from a folder of the test,
// with the product site's update files on a loopback server, an update key made for the test, and
// the real installer stand-in behind a script that records each start. The hand-over ends no
// process here: it records the installer's id and lets go of the lifeline, as the exit would.
class UpdateTest : public ConnectTest {
 protected:
  test::TestSigner signer;
  test::FakeUpdateServer site;
  update::UpdateLimits limits;
  std::string update_key;
  fs::path client_folder;
  fs::path installer_folder;
  fs::path installer_runs;

  // The installer the client finds is a shell script that appends its arguments to installer_runs
  // and then execs the real installer, so that file exists only once an installer has started;
  // owner_all makes it executable.
  void SetUp() override {
    ConnectTest::SetUp();
    client_folder = home.path() / "opt" / "velmora";
    installer_folder = home.path() / "installer";
    installer_runs = home.path() / "installer-runs";
    fs::create_directories(client_folder);
    fs::create_directories(installer_folder);
    std::ofstream(installer_folder / update::kInstallerName) << "#!/bin/sh\necho \"$*\" >> '" << installer_runs.string()
                                                             << "'\nexec '" << VELMORA_INSTALLER_EXE << "' \"$@\"\n";
    fs::permissions(installer_folder / update::kInstallerName, fs::perms::owner_all);
    // The update key reaches the client base64-encoded, in the form its update_pubkey setting
    // takes.
    update_key = test::base64(signer.public_key_text());
    limits.package_bytes = kPackageLimit;
    limits.download_time = 3s;
  }

  // tune_updater copies limits and update_key when the client starts, so tests change them before
  // calling this; end_client only records the installer's pid instead of ending the process.
  void start_disconnected() {
    ClientOptions o = road_options();
    o.context.version = kRunning;
    o.setup.endpoints.site_host = site.site_host();
    o.setup.endpoints.update_pubkey = update_key;
    o.setup.tune_updater = [this](update::UpdaterSettings& settings) {
      settings.limits = limits;
      settings.installer.folders = {installer_folder};
      settings.installer.client_executable = client_folder / "velmora";
      settings.installer.end_client = [this](update::InstallerStarted started) {
        std::lock_guard lock(hand_over_mutex_);
        handed_over_.push_back(started.pid);
      };
    };
    start_client_with(std::move(o));
  }

  void start_connected() {
    start_disconnected();
    sign_in_with_links({reality(vpn.add_port(test::Behaviour::ok()), "Oslo")});
    ASSERT_TRUE(call("connect").is_null());
  }

  std::string state() { return call("status")["state"]; }
  std::size_t hand_overs() {
    std::lock_guard lock(hand_over_mutex_);
    return handed_over_.size();
  }
  // peek reads the pending offer without taking it.
  std::optional<AvailableUpdate> pending() { return app().state<PendingUpdate>()->peek(); }
  // Counts requests for the manifest path; the const_cast only reaches http() from a const method.
  std::size_t manifest_requests() const {
    std::size_t n = 0;
    for (const auto& r : const_cast<test::FakeUpdateServer&>(site).http().requests())
      n += r.path == test::FakeUpdateServer::manifest_path();
    return n;
  }

  // The client's folder after an install: a start script that notes its start with every descriptor
  // above 2 it was left, and a new core.
  static std::string package(const std::string& core = "core 0.3.0") {
    // The start script lists which of descriptors 3 to 9 it inherited, so a plain "restarted" line
    // means none leaked through the installer.
    return test::ustar_archive({{"velmora",
                                 "#!/bin/sh\nfds=''\nfor fd in 3 4 5 6 7 8 9; do [ -e /proc/$$/fd/$fd ] && "
                                 "fds=\"$fds $fd\"; done\necho \"restarted$fds\" > \"$(dirname \"$0\")/restarted\"\n",
                                 0755},
                                {"binaries/", "", 0755},
                                {"binaries/xray", core, 0755}});
  }

  // Still connected through the client's proxy, and nothing was started or written.
  void expect_nothing_run() {
    EXPECT_EQ(state(), "connected");
    EXPECT_EQ(proxy_server(), client_proxy());
    // installer_runs appears only once the script ran, and an empty client folder means nothing
    // was unpacked.
    EXPECT_FALSE(fs::exists(installer_runs));
    EXPECT_TRUE(fs::is_empty(client_folder));
    EXPECT_EQ(hand_overs(), 0u);
  }

 private:
  std::mutex hand_over_mutex_;
  std::vector<pid_t> handed_over_;
};

TEST_F(UpdateTest, ANewerVersionIsOfferedWithItsNotesThroughTheTunnel) {
  start_connected();
  // Version 0.2.10 is newer than 0.2.8 only as a version; compared as text it would rank lower.
  site.publish(test::signed_release(signer, "0.2.10", package(), "Faster reconnects"));
  EXPECT_EQ(call("check_update", R"({"strict":true})"),
            json::parse(R"({"version":"0.2.10","notes":"Faster reconnects"})"));
  ASSERT_TRUE(pending());
  EXPECT_EQ(pending()->version, "0.2.10");
  // The request left through the server, not directly.
  bool tunnelled = false;
  // Any handshake through the server to the site host shows the check went through the tunnel.
  for (const auto& handshake : vpn.handshakes()) tunnelled |= handshake.destination == site.site_host();
  EXPECT_TRUE(tunnelled);

  // Without notes, the offer says null; the check without `strict` (or with null) answers the same.
  site.publish(test::signed_release(signer, "0.3.0", package()));
  EXPECT_EQ(call("check_update"), json::parse(R"({"version":"0.3.0","notes":null})"));
  EXPECT_EQ(call("check_update", R"({"strict":null})"), json::parse(R"({"version":"0.3.0","notes":null})"));
  EXPECT_EQ(pending()->version, "0.3.0");
}

TEST_F(UpdateTest, NothingNewerEmptiesTheSlot) {
  start_connected();
  site.publish(test::signed_release(signer, "0.3.0", package()));
  ASSERT_FALSE(call("check_update").is_null());
  // Each equal, older or differently shaped version must clear the earlier 0.3.0 offer, not just
  // leave it in place.
  for (const char* version : {kRunning, "0.2.7", "0.2", "0.2.8.0"}) {
    SCOPED_TRACE(version);
    site.publish(test::signed_release(signer, version, package()));
    EXPECT_TRUE(call("check_update", R"({"strict":true})").is_null());
    EXPECT_FALSE(pending());
  }
  EXPECT_EQ(call_error("install_update"), "internal: update: nothing to install; check again");
  expect_nothing_run();
}

TEST_F(UpdateTest, InstallRunsTheVerifiedPackageAfterDisconnecting) {
  start_connected();
  // The manifest's address redirects once (https to https) to where the bytes are.
  Release release = test::signed_release(signer, "0.3.0", package());
  site.publish(release);
  // The package path answers with a 302 to a mirror path on the same https site, which serves the
  // bytes; install must follow that one redirect.
  site.http().on(test::FakeUpdateServer::package_path(release.file),
                 PanelReply::redirect(302, site.package_url("mirror/" + release.file)));
  site.http().on("/updates/mirror/" + release.file, PanelReply::text(release.package));
  ASSERT_FALSE(call("check_update", R"({"strict":true})").is_null());

  EXPECT_TRUE(call("install_update").is_null());
  // install returns only after the hand-over: one pid recorded, the client disconnected, the
  // user's proxy back and the offer spent.
  EXPECT_EQ(hand_overs(), 1u);
  EXPECT_EQ(state(), "disconnected");
  expect_users_proxy();
  EXPECT_FALSE(pending());

  // The installer waited for the lifeline, unpacked the package over the client's folder and started
  // the new client, which holds neither the package nor the lifeline.
  ASSERT_TRUE(test::eventually([&] { return test::file_text(client_folder / "restarted").ends_with("\n"); }));
  // "restarted" with no descriptor numbers: the new client inherited no open files.
  EXPECT_EQ(test::file_text(client_folder / "restarted"), "restarted\n");
  EXPECT_EQ(test::file_text(client_folder / "binaries" / "xray"), "core 0.3.0");
  // The installer got the client's executable and the path of the failure note in the runtime
  // folder.
  EXPECT_EQ(test::file_text(installer_runs), "--client " + (client_folder / "velmora").string() + " --note " +
                                                 (runtime_folder() / update::kInstallFailureNote).string() + "\n");

  // A second install finds no offer left.
  EXPECT_EQ(call_error("install_update"), "internal: update: nothing to install; check again");
}

TEST_F(UpdateTest, BadPackagesAreRefusedWhileTheUserStaysConnected) {
  start_connected();
  // A signer whose key the client does not hold.
  const test::TestSigner stranger;
  const Release good = test::signed_release(signer, "0.3.0", package());
  const Release old = test::signed_release(signer, "0.2.7", package("core 0.2.7"));
  // A core file as long as the limit makes the whole archive exceed it.
  const std::string oversized = package(std::string(kPackageLimit, 'x'));

  // With check_error set, the strict check must fail and install is not tried; otherwise the check
  // offers the release and install must fail with install_error.
  struct Case {
    const char* name;
    Release release;
    std::optional<PanelReply> package_reply;  // in place of the release's bytes
    std::string check_error;                  // the strict check's error; empty: it offers the release
    std::string install_error;
  };
  // Changes a copy, so good and old stay as signed for the other cases.
  auto with = [](Release r, auto change) {
    change(r);
    return r;
  };
  auto reply = [](PanelReply r, auto change) {
    change(r);
    return r;
  };
  // Only an unsigned package and a file name that does not carry the version are caught by the
  // manifest check; every other case passes it and fails at install, in the download or in
  // verification, which also compares the signed file name with the offered one.
  const Case cases[] = {
      {"bytes changed after signing", with(good, [](Release& r) { r.package[600] ^= 1; }), std::nullopt, "",
       "internal: update: bad signature: signature doesn't verify"},
      {"signed with another key", test::signed_release(stranger, "0.3.0", package()), std::nullopt, "",
       "internal: update: bad signature: signed by another key"},
      {"unsigned", with(good, [](Release& r) { r.signature.clear(); }), std::nullopt,
       "internal: update: manifest: the package is not signed", ""},
      {"an older package offered as the newer version", with(old, [&](Release& r) { r.version = "0.3.0"; }),
       std::nullopt, "internal: update: manifest: the package file name does not carry the version", ""},
      {"an older package renamed to the newer file",
       with(old,
            [&](Release& r) {
              // Renaming both version and file gets past the manifest check, but the signature
              // still names the 0.2.7 file.
              r.version = "0.3.0";
              r.file = good.file;
            }),
       std::nullopt, "",
       "internal: update: the signature is for velmora_0.2.7_linux_x86_64.tar, not velmora_0.3.0_linux_x86_64.tar"},
      {"an older version", old, std::nullopt, "", "internal: update: nothing to install; check again"},
      {"over the size limit", test::signed_release(signer, "0.3.0", oversized), std::nullopt, "",
       "internal: update: download: larger than 262144 bytes"},
      {"over the size limit without a length", good, PanelReply::huge(4 * kPackageLimit, false), "",
       "internal: update: download: larger than 262144 bytes"},
      {"cut short", good,
       reply(PanelReply::text(good.package.substr(0, 700)),
             [&](PanelReply& r) { r.announced_length = good.package.size(); }),
       "", "internal: update: download: the connection closed before the end of the reply"},
      {"cut short without a length", good,
       reply(PanelReply::text(good.package.substr(0, 700)),
             [](PanelReply& r) { r.framing = PanelReply::Framing::UntilClose; }),
       "", "internal: update: bad signature: signature doesn't verify"},
      {"too slow", good,
       reply(PanelReply::text(good.package.substr(0, 700)),
             [&](PanelReply& r) {
               // 700 bytes out of an announced full length and then a stall, so only the 3 s
               // download limit ends it.
               r.announced_length = good.package.size();
               r.stall_body = true;
             }),
       "", "internal: update: download: timed out"},
      {"not there", good, PanelReply::status_only(404), "", "internal: update: download: HTTP 404"},
      {"redirected to plain http", good, PanelReply::redirect(302, "http://localhost/velmora_0.3.0_linux_x86_64.tar"),
       "", "internal: update: download: redirected to an address that is not https"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    site.publish(c.release);
    if (c.package_reply) site.http().on(test::FakeUpdateServer::package_path(c.release.file), *c.package_reply);
    // A failing check leaves nothing to install, so install is only tried when the check passes.
    if (!c.check_error.empty()) {
      EXPECT_EQ(call_error("check_update", R"({"strict":true})"), c.check_error);
    } else {
      (void)call("check_update", R"({"strict":true})");
      EXPECT_EQ(call_error("install_update"), c.install_error);
    }
    // Every case ends with no offer and with the user still connected and nothing run.
    EXPECT_FALSE(pending());
    expect_nothing_run();
  }
}

TEST_F(UpdateTest, AMissingInstallerIsFoundOutBeforeDisconnecting) {
  start_connected();
  // The installer is looked for before disconnecting, so its absence leaves the user connected.
  fs::remove(installer_folder / update::kInstallerName);
  site.publish(test::signed_release(signer, "0.3.0", package()));
  ASSERT_FALSE(call("check_update").is_null());
  EXPECT_EQ(call_error("install_update"), "internal: update: the installer is missing (looked for " +
                                              (installer_folder / update::kInstallerName).string() + ")");
  expect_nothing_run();
}

// Each obstacle is found before disconnecting: a link in place of the client, a linked folder on
// the way, or an unwritable folder; once it is cleared both folders must be empty, so nothing was
// written through the links.
TEST_F(UpdateTest, AFolderThatCannotTakeThePackageIsFoundOutBeforeDisconnecting) {
  start_connected();
  site.publish(test::signed_release(signer, "0.3.0", package()));
  const test::TempDir outside;
  struct Case {
    const char* name;
    std::function<void()> plant;
    std::function<void()> clear;
    std::string error;
  };
  std::unique_ptr<test::ReadOnlyFolder> read_only;
  const Case cases[] = {
      {"a link in place of the client",
       [&] { fs::create_symlink(outside.path() / "velmora", client_folder / "velmora"); },
       [&] { fs::remove(client_folder / "velmora"); }, (client_folder / "velmora").string() + " is a link"},
      {"a linked folder on the way", [&] { fs::create_directory_symlink(outside.path(), client_folder / "binaries"); },
       [&] { fs::remove(client_folder / "binaries"); }, (client_folder / "binaries").string() + " is a link"},
      {"a folder its user cannot write", [&] { read_only = std::make_unique<test::ReadOnlyFolder>(client_folder); },
       [&] { read_only.reset(); }, client_folder.string() + " cannot be written: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.plant();
    // GTEST_SKIP ends the whole test; the read-only case is the last, so the two before it have
    // already run.
    if (read_only && !read_only->ok()) GTEST_SKIP() << "this file system cannot make a folder read-only for root";
    ASSERT_FALSE(call("check_update").is_null());
    const std::string error = call_error("install_update");
    // Only the prefix is compared, since the unwritable case carries the system's message after
    // it.
    EXPECT_TRUE(error.starts_with("internal: update: " + c.error)) << error;
    EXPECT_EQ(state(), "connected");
    EXPECT_EQ(proxy_server(), client_proxy());
    EXPECT_FALSE(fs::exists(installer_runs));
    EXPECT_EQ(hand_overs(), 0u);
    c.clear();
    EXPECT_TRUE(fs::is_empty(client_folder));
    EXPECT_TRUE(fs::is_empty(outside.path()));
  }
}

// A failure note left in the runtime folder at start is printed to stderr, added to the logs and
// deleted, and its text is kept for update_failure until the next install begins.
TEST_F(UpdateTest, TheClientStartedAgainAfterAFailedInstallShowsWhy) {
  fs::create_directories(runtime_folder());
  test::write_text(runtime_folder() / update::kInstallFailureNote,
                   "couldn't replace /opt/velmora/velmora: No space left on device");
  ::testing::internal::CaptureStderr();
  start_disconnected();
  const std::string err = ::testing::internal::GetCapturedStderr();
  const std::string reason =
      "the update was not installed: couldn't replace /opt/velmora/velmora: No space left on device";
  EXPECT_NE(err.find("velmora: " + reason + "\n"), std::string::npos) << err;
  const json logs = call("recent_logs");
  EXPECT_NE(std::find(logs.begin(), logs.end(), json(reason)), logs.end()) << logs.dump();
  EXPECT_FALSE(fs::exists(runtime_folder() / update::kInstallFailureNote));
  const json shown =
      "internal: update: the new version was not installed: couldn't replace /opt/velmora/velmora: "
      "No space left on device";
  EXPECT_EQ(call("update_failure"), shown);
  EXPECT_EQ(call("update_failure"), shown) << "a page loaded again shows it too";

  // Shown until the next install begins.
  sign_in_with_links({reality(vpn.add_port(test::Behaviour::ok()), "Oslo")});
  ASSERT_TRUE(call("connect").is_null());
  site.publish(test::signed_release(signer, "0.3.0", package()));
  ASSERT_FALSE(call("check_update").is_null());
  EXPECT_TRUE(call("install_update").is_null());
  // Starting an install clears the kept failure at once, before the new client restarts.
  EXPECT_TRUE(call("update_failure").is_null());
  EXPECT_TRUE(test::eventually([&] { return fs::exists(client_folder / "restarted"); }));
}

// With 20 s for the whole download, only the 200 ms idle limit can end a body that stalls after
// 700 bytes.
TEST_F(UpdateTest, ATrickleOfBytesEndsTheDownloadWhileTheUserStaysConnected) {
  limits.download_time = 20s;
  limits.download_idle = 200ms;
  start_connected();
  const Release release = test::signed_release(signer, "0.3.0", package());
  site.publish(release);
  PanelReply trickle = PanelReply::text(release.package.substr(0, 700));
  trickle.announced_length = release.package.size();
  trickle.stall_body = true;
  site.http().on(test::FakeUpdateServer::package_path(release.file), trickle);
  ASSERT_FALSE(call("check_update").is_null());
  EXPECT_EQ(call_error("install_update"), "internal: update: download: nothing arrived for 200 ms");
  expect_nothing_run();
}

TEST_F(UpdateTest, NotConnectedMeansNoRequest) {
  start_disconnected();
  site.publish(test::signed_release(signer, "0.3.0", package()));
  auto manager = services(app()).manager;
  // Every status other than connected makes a strict check fail and a non-strict one return null,
  // and none sends a request.
  const CoreStatus statuses[] = {Disconnected{}, Connecting{}, Reconnecting{2}, ErrorStatus{"boom"}};
  for (const auto& status : statuses) {
    manager->set_status(app(), status);
    SCOPED_TRACE(call("status").dump());
    EXPECT_EQ(call_error("check_update", R"({"strict":true})"), "internal: update: not connected");
    EXPECT_TRUE(call("check_update").is_null());
    EXPECT_TRUE(call("check_update", R"({"strict":false})").is_null());
  }
  // The site saw no request in any of the four statuses.
  EXPECT_EQ(site.requests(), 0u);
  EXPECT_EQ(call_error("install_update"), "internal: update: nothing to install; check again");
}

// A strict check that fails keeps the earlier 0.3.0 offer; a non-strict one returns null, logs the
// failure to stderr and clears the offer.
TEST_F(UpdateTest, AFailingCheckKeepsTheOfferOnlyWhenStrict) {
  start_connected();
  site.publish(test::signed_release(signer, "0.3.0", package()));
  ASSERT_FALSE(call("check_update").is_null());

  // The check follows no redirect and reads a bounded manifest.
  const std::pair<PanelReply, std::string> failures[] = {
      {PanelReply::redirect(302, site.package_url("latest.json")), "internal: update: manifest: HTTP 302"},
      {PanelReply::huge(update::kManifestLimit + 1, true), "internal: update: manifest: larger than 65536 bytes"},
      {PanelReply::json("{\"version\":"), "internal: update: manifest: "},
      {PanelReply::status_only(500), "internal: update: manifest: HTTP 500"},
  };
  for (const auto& [reply, error] : failures) {
    SCOPED_TRACE(error);
    site.http().on(test::FakeUpdateServer::manifest_path(), reply);
    // Compared by prefix, since the parse error's detail follows.
    EXPECT_TRUE(call_error("check_update", R"({"strict":true})").starts_with(error));
    ASSERT_TRUE(pending());
    EXPECT_EQ(pending()->version, "0.3.0");
  }

  ::testing::internal::CaptureStderr();
  // The last reply configured, HTTP 500, is the failure logged.
  EXPECT_TRUE(call("check_update").is_null());
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("velmora: update check failed: manifest: HTTP 500\n"), std::string::npos) << err;
  EXPECT_FALSE(pending());
  EXPECT_EQ(call_error("install_update"), "internal: update: nothing to install; check again");
  expect_nothing_run();
}

// An empty key fails the check before any manifest request goes out.
TEST_F(UpdateTest, TheUpdaterCannotBeBuiltWithoutAKey) {
  update_key.clear();
  start_connected();
  site.publish(test::signed_release(signer, "0.3.0", package()));
  EXPECT_EQ(call_error("check_update"), "internal: update: this build has no update key");
  EXPECT_EQ(manifest_requests(), 0u);
}

// Disconnecting removes the local proxy the download goes through, so install fails, and the offer
// is spent all the same.
TEST_F(UpdateTest, InstallAfterDisconnectingFailsAndUsesUpTheOffer) {
  start_connected();
  site.publish(test::signed_release(signer, "0.3.0", package()));
  ASSERT_FALSE(call("check_update").is_null());
  ASSERT_TRUE(call("disconnect").is_null());

  const std::string error = call_error("install_update");
  // The local proxy is gone: refused, or reset by whoever holds the port now.
  EXPECT_TRUE(error.starts_with("internal: update: download: ") && error.find("proxy") != std::string::npos) << error;
  EXPECT_EQ(call_error("install_update"), "internal: update: nothing to install; check again");
  EXPECT_FALSE(fs::exists(installer_runs));
  EXPECT_EQ(hand_overs(), 0u);
}

// Two overlapping checks: the first is held in the handler until the second has stored 0.4.0, then
// finishes and stores 0.3.0, so the slot follows whichever check finishes last, even an older
// version.
TEST_F(UpdateTest, TheLastCheckToFinishDecidesTheSlot) {
  start_connected();
  const Release first = test::signed_release(signer, "0.3.0", package());
  const Release second = test::signed_release(signer, "0.4.0", package());
  std::mutex mutex;
  std::condition_variable changed;
  int asked = 0;
  bool release_first = false;
  site.http().on(test::FakeUpdateServer::manifest_path(), [&](const test::RecordedRequest&) {
    std::unique_lock lock(mutex);
    // Counting under the lock decides which request is first; the first waits for release_first,
    // the second answers 0.4.0 at once.
    const bool is_first = ++asked == 1;
    changed.notify_all();
    if (is_first) changed.wait(lock, [&] { return release_first; });
    return PanelReply::json(site.manifest_of(is_first ? first : second));
  });

  auto started_first = std::async(std::launch::async, [&] { return call("check_update"); });
  {
    std::unique_lock lock(mutex);
    // Waits up to 30 s for the first request to be inside the handler, so the second check
    // overlaps it.
    ASSERT_TRUE(changed.wait_for(lock, 30s, [&] { return asked == 1; }));
  }
  EXPECT_EQ(call("check_update")["version"], "0.4.0");
  EXPECT_EQ(pending()->version, "0.4.0");
  {
    std::lock_guard lock(mutex);
    release_first = true;
  }
  changed.notify_all();
  EXPECT_EQ(started_first.get()["version"], "0.3.0");
  EXPECT_EQ(pending()->version, "0.3.0");
}

}  // namespace
}  // namespace velmora
