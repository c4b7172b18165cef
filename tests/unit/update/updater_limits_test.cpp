// The updater's time limits (the check's, the download's whole time and its stall limit) run on the
// clock it is given: here a manual one, so each limit runs out when the test moves it, and only then.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <future>
#include <thread>

#include "runtime/manual_timers.hpp"
#include "support/connect_proxy.hpp"
#include "support/fake_update_server.hpp"
#include "support/test_ca.hpp"
#include "update/updater.hpp"

namespace velmora::update {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using test::PanelReply;

constexpr auto kStall = 10s;
// A generous wall-clock guard for a result the clock has already decided, not a measurement.
constexpr auto kGuard = 30s;

class UpdaterLimits : public ::testing::Test {
 protected:
  UpdaterLimits() {
    settings.manifest_url = "https://" + site.site_host() + test::FakeUpdateServer::manifest_path();
    settings.pubkey = test::base64(signer.public_key_text());
    settings.running_version = "0.2.8";
    settings.limits.download_idle = kStall;
    runner = std::thread([this] { io.run(); });
  }
  ~UpdaterLimits() override {
    gate->open();
    work.reset();
    io.stop();
    runner.join();
  }

  const Updater& updater() {
    if (!built) {
      net::HttpClientOptions client;
      client.ca_file = test::TestCa::shared().ca_file().string();
      client.connect_timeout = 60s;
      auto made = Updater::build(settings, client, proxy.url(), clock);
      EXPECT_TRUE(made.ok()) << made.error();
      built.emplace(std::move(*made));
    }
    return *built;
  }

  // The task's result, once it has one (wrapped: a future's value must be default-constructible).
  template <class T>
  std::future<std::optional<T>> start(asio::awaitable<T> task) {
    auto wrapped = [](asio::awaitable<T> inner) -> asio::awaitable<std::optional<T>> {
      co_return co_await std::move(inner);
    };
    return asio::co_spawn(io, wrapped(std::move(task)), asio::use_future);
  }

  // The offer of a published release, checked through the proxy.
  AvailableUpdate offer_of(const test::Release& release) {
    site.publish(release);
    auto found = *start(updater().check()).get();
    EXPECT_TRUE(found.ok() && *found) << (found.ok() ? "no offer" : found.error());
    return found.ok() && *found ? **found : AvailableUpdate{};
  }

  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
  runtime::ManualTimers clock{io.get_executor()};
  test::TestSigner signer;
  test::FakeUpdateServer site;
  test::ConnectProxy proxy;
  std::shared_ptr<test::ReplyGate> gate = std::make_shared<test::ReplyGate>();
  UpdaterSettings settings;
  std::optional<Updater> built;
  std::thread runner;
};

// A slow line: the package comes in small pieces, the pauses between them shorter than the stall
// limit but the whole longer than it. The limit counts from each arrival, so the download completes.
TEST_F(UpdaterLimits, ATrickleLongerThanTheStallLimitIsDownloadedWhole) {
  const test::Release release = test::signed_release(signer, "0.3.0", std::string(6000, 'p'));
  const AvailableUpdate offer = offer_of(release);
  PanelReply trickle = PanelReply::paced(release.package, 6, gate);
  site.http().on(test::FakeUpdateServer::package_path(release.file), trickle);

  const auto started_at = clock.now();
  auto download = start(updater().download(offer));
  gate->let_one_through();  // the head
  std::size_t armed = 0;
  for (std::size_t i = 0; i < trickle.pieces.size(); ++i) {
    gate->let_one_through();
    if (i + 1 == trickle.pieces.size()) break;
    // A read after the last move of the clock has begun, so the piece before it has arrived: no
    // read waits across more than two moves, 8 s in all.
    ASSERT_TRUE(clock.wait_for_started(kStall, armed + 1)) << "the stall limit was not armed again for a read";
    armed = clock.started(kStall);
    clock.advance(4s);
  }
  auto package = *download.get();
  ASSERT_TRUE(package.ok()) << package.error();
  EXPECT_EQ(package->size(), release.package.size());
  EXPECT_GT(clock.now() - started_at, kStall);
}

TEST_F(UpdaterLimits, ADownloadThatStallsEndsWhenTheStallLimitRunsOut) {
  const test::Release release = test::signed_release(signer, "0.3.0", std::string(6000, 'p'));
  const AvailableUpdate offer = offer_of(release);
  site.http().on(test::FakeUpdateServer::package_path(release.file), PanelReply::paced(release.package, 6, gate));

  auto download = start(updater().download(offer));
  gate->let_one_through();
  gate->let_one_through();
  ASSERT_TRUE(clock.wait_for_started(kStall, 1));
  clock.advance(kStall);
  ASSERT_EQ(download.wait_for(kGuard), std::future_status::ready);
  auto package = *download.get();
  ASSERT_FALSE(package.ok());
  EXPECT_EQ(package.error(), "download: nothing arrived for 10 s");
}

// The download's time is one budget: what a redirect's hop took is gone for the next one.
TEST_F(UpdaterLimits, ARedirectSpendsOfTheDownloadsWholeTime) {
  settings.limits.download_time = 12s;
  settings.limits.download_idle = 60s;
  const test::Release release = test::signed_release(signer, "0.3.0", std::string(6000, 'p'));
  const AvailableUpdate offer = offer_of(release);
  PanelReply hop = PanelReply::redirect(302, "/updates/moved.tar");
  hop.gate = gate;
  site.http().on(test::FakeUpdateServer::package_path(release.file), hop);
  PanelReply stalls = PanelReply::text(release.package.substr(0, 100));
  stalls.announced_length = release.package.size();
  stalls.stall_body = true;
  site.http().on("/updates/moved.tar", stalls);

  auto download = start(updater().download(offer));
  ASSERT_TRUE(site.http().wait_for_requests(2, kGuard));  // the manifest, then the first hop
  clock.advance(9s);
  gate->let_one_through();
  ASSERT_TRUE(site.http().wait_for_requests(3, kGuard));
  clock.advance(3s);
  ASSERT_EQ(download.wait_for(kGuard), std::future_status::ready) << "the second hop was given more than 3 s";
  auto package = *download.get();
  ASSERT_FALSE(package.ok());
  EXPECT_EQ(package.error(), "download: timed out");
}

TEST_F(UpdaterLimits, ACheckEndsWhenItsLimitRunsOut) {
  settings.limits.check_time = 20s;
  site.http().on(test::FakeUpdateServer::manifest_path(), PanelReply::silent());
  auto check = start(updater().check());
  ASSERT_TRUE(site.http().wait_for_requests(1, kGuard));
  clock.advance(20s);
  ASSERT_EQ(check.wait_for(kGuard), std::future_status::ready);
  auto found = *check.get();
  ASSERT_FALSE(found.ok());
  EXPECT_EQ(found.error(), "manifest: timed out");
}

}  // namespace
}  // namespace velmora::update
