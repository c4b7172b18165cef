#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>

#include "support/tcp_server.hpp"

namespace velmora::e2e {

// Bytes flowing from a loopback server to a reader that reached it through the client's HTTP proxy,
// as a download in a browser would, until stopped: what the home screen's traffic figure measures.
// The server sends in paced chunks, so the rate stays near `bytes_per_tick` per 20 ms and the
// machine stays usable while it runs.
class ProxiedDownload {
 public:
  explicit ProxiedDownload(std::uint16_t proxy_port, std::size_t bytes_per_tick = 32 * 1024);
  ~ProxiedDownload();
  ProxiedDownload(const ProxiedDownload&) = delete;
  ProxiedDownload& operator=(const ProxiedDownload&) = delete;

  // Bytes the reader has received so far.
  std::size_t received() const { return received_; }
  // Whether the proxy refused the tunnel or the stream broke off before stop().
  bool failed() const { return failed_; }
  // Ends the stream and waits for both ends to finish.
  void stop();

 private:
  void read_through(std::uint16_t proxy_port);

  const std::size_t chunk_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> failed_{false};
  std::atomic<std::size_t> received_{0};
  std::atomic<int> reader_fd_{-1};
  test::TcpServer source_;
  std::thread reader_;
};

}  // namespace velmora::e2e
