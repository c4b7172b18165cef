#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace velmora::e2e {

// The panel's fixed address, 127.0.0.1:`port` (built into the executable under test), in front of a
// fake panel listening on a port of its own. Closed, the port is bound but not listening, so every
// connect is refused and no other program can take it; opened, each connection is relayed to
// 127.0.0.1:`target`.
class PanelDoor {
 public:
  PanelDoor(std::uint16_t port, std::uint16_t target);
  ~PanelDoor();
  PanelDoor(const PanelDoor&) = delete;
  PanelDoor& operator=(const PanelDoor&) = delete;

  bool bound() const { return fd_ >= 0; }
  // Starts accepting; false when the socket refuses to listen.
  bool open();

 private:
  void accept_loop();
  void relay(int client);

  std::uint16_t target_;
  int fd_ = -1;
  int stop_[2] = {-1, -1};  // a pipe whose write end wakes every waiting thread when the door goes
  std::atomic<bool> listening_{false};
  std::mutex mutex_;
  std::vector<std::thread> relays_;
  std::thread acceptor_;
};

}  // namespace velmora::e2e
