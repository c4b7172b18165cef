#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <future>

#include "net/http_client.hpp"
#include "support/fake_panel.hpp"
#include "support/ports.hpp"
#include "support/test_ca.hpp"

namespace velmora::net {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using test::FakePanel;
using test::PanelReply;

struct Target {
  std::string url;
  std::optional<std::string> body;  // the reply expected; none: the connect is refused
};

// One worker: `rounds` passes over every target, one request at a time. Returns a line for each
// answer that was not the expected one.
asio::awaitable<std::vector<std::string>> hammer(const HttpClient* client, std::vector<Target> targets, int rounds) {
  std::vector<std::string> wrong;
  for (int round = 0; round < rounds; ++round) {
    for (const Target& target : targets) {
      HttpRequest request{.url = target.url};
      auto result = co_await client->send(std::move(request));
      if (!target.body) {
        if (result.ok() || result.error().kind != HttpErrorKind::Connect) {
          wrong.push_back(
              target.url + ": " +
              (result.ok() ? "answered" : std::string(to_string(result.error().kind)) + " " + result.error().message));
        }
      } else if (!result.ok()) {
        wrong.push_back(target.url + ": " + std::string(to_string(result.error().kind)) + " " + result.error().message);
      } else if (result->status != 200 || result->body != *target.body) {
        wrong.push_back(target.url + ": " + std::to_string(result->status) + " " + result->body);
      }
    }
  }
  co_return wrong;
}

// Requests that end at once (a refused connect, an instant reply), many at a time on several
// threads: the deadline of a request that is already over must never reach the thread pool, and
// every request gets its own answer.
TEST(HttpClientStress, RequestsThatEndAtOnceFromManyThreads) {
  test::RefusingPort refusing;
  FakePanel plain(std::nullopt);
  plain.on("/ok", PanelReply::text("plain"));
  FakePanel tls;
  tls.on("/ok", PanelReply::text("tls"));
  const std::string refused = "127.0.0.1:" + std::to_string(refusing.port()) + "/x";
  const std::vector<Target> targets = {
      {"http://" + refused, std::nullopt},
      {plain.url("/ok"), "plain"},
      {"https://" + refused, std::nullopt},
      {tls.url("/ok"), "tls"},
  };

  HttpClientOptions options;
  options.ca_file = test::TestCa::shared().ca_file().string();
  options.connect_timeout = 30s;
  options.request_timeout = 60s;
  asio::thread_pool pool(4);
  HttpClient client(pool.get_executor(), options);
  constexpr int workers = 8;
  constexpr int rounds = 150;  // 8 × 150 × 4 = 4800 requests
  std::vector<std::future<std::vector<std::string>>> futures;
  for (int w = 0; w < workers; ++w) {
    futures.push_back(asio::co_spawn(pool, hammer(&client, targets, rounds), asio::use_future));
  }
  std::vector<std::string> wrong;
  for (auto& future : futures) {
    for (auto& line : future.get()) wrong.push_back(std::move(line));
  }
  EXPECT_TRUE(wrong.empty()) << wrong.size() << " wrong answers, the first: " << wrong.front();
  EXPECT_EQ(plain.requests().size(), std::size_t{workers * rounds});
  EXPECT_EQ(tls.requests().size(), std::size_t{workers * rounds});
}

}  // namespace
}  // namespace velmora::net
