#pragma once
#include <cstdint>
#include <filesystem>

namespace velmora::test {

// A TCP port of 127.0.0.1 that was free when handed out and that no other test process on this machine
// is handed until this process ends: each port is locked with a file of its own in a folder every test
// shares (the kernel drops the lock when the process ends, even by a crash). The ports lie below the
// kernel's ephemeral range, so no outgoing connection and no listener on port 0 takes one meanwhile.
std::uint16_t reserve_port();

// Takes this process's lock on `port` in the same shared folder, for a port fixed in advance (one
// built into an executable under test): the descriptor holds the lock until it is closed; -1 when
// another test process holds it. Throws when the lock file cannot be opened.
int lock_port(std::uint16_t port);

// The folder of the ports' lock files, which the test processes of every user on the machine share.
std::filesystem::path port_lock_folder();

// A socket bound to 127.0.0.1:`port`, not listening; with `reuse`, bound as servers bind (address
// reuse on), else exclusively, so that no other socket can bind the port while it is open. -1 when the
// port is taken.
int bind_loopback(std::uint16_t port, bool reuse);

// A TCP connection to 127.0.0.1:`port`; the socket, or -1 when nothing accepts it.
int connect_loopback(std::uint16_t port);

// Copies bytes both ways between two sockets until either side closes or fails (a server that
// shuts one side down when it stops ends it too).
void relay(int a, int b);

// A reserved port whose connects are refused: its socket stays bound for the life of the object but
// never listens, so nothing else can take the port meanwhile.
class RefusingPort {
 public:
  RefusingPort();
  ~RefusingPort();
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace velmora::test
