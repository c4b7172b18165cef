#pragma once
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <atomic>
#include <memory>
#include <mutex>

namespace velmora::nettest {

// What the test answers when the user stopped it.
inline constexpr const char* kCancelledText = "network test cancelled";

// Raised once to stop a running network test. Any thread may raise it; every wait on it ends then.
class StopSignal {
 public:
  explicit StopSignal(boost::asio::any_io_executor executor);

  void request();
  bool requested() const { return requested_.load(); }
  // Ends once the signal is raised, at once when it already was. Can itself be cancelled, so it can
  // race another wait.
  boost::asio::awaitable<void> wait() const;

 private:
  using Channel = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;
  std::atomic<bool> requested_{false};
  std::shared_ptr<Channel> raised_;  // closed when raised, which wakes every receiver
};

// The stop shared by the tests that are running or waiting for the session slot. Stopping raises it
// for all of them; a test that starts afterwards gets a new one.
class NetTestStops {
 public:
  explicit NetTestStops(boost::asio::any_io_executor executor) : executor_(std::move(executor)) {}

  // The signal for a test about to start; the test holds it until it ends.
  std::shared_ptr<StopSignal> join();
  // Stops every test holding the current signal; false when none does.
  bool stop();

 private:
  boost::asio::any_io_executor executor_;
  std::mutex mutex_;
  std::weak_ptr<StopSignal> current_;
};

}  // namespace velmora::nettest
