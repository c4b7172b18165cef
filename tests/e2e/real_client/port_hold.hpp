#pragma once
#include <cstdint>
#include <string>

namespace velmora::e2e {

// A fixed port on 127.0.0.1 taken under the machine-wide test reservation (a lock file per port in
// the temp folder, shared with every other test that picks ports), so two runs of these tests, or
// any other test, never use it at the same time. The executable under test has its ports built in,
// so they cannot be chosen at run time: a port held elsewhere fails the test with `why()`.
class PortHold {
 public:
  explicit PortHold(std::uint16_t port);
  ~PortHold();
  PortHold(const PortHold&) = delete;
  PortHold& operator=(const PortHold&) = delete;

  bool held() const { return why_.empty(); }
  const std::string& why() const { return why_; }
  std::uint16_t port() const { return port_; }

 private:
  std::uint16_t port_;
  int lock_fd_ = -1;
  std::string why_;
};

// True when something accepts TCP connections on 127.0.0.1:`port`.
bool accepts_connections(std::uint16_t port);

}  // namespace velmora::e2e
