// Loaded into WebKit's helpers with LD_PRELOAD by the storage tests: inside the network process, while
// the file that VELMORA_SLOW_WEB_READS names exists, every message a web process sent it waits a moment
// before the process reads it, as on a machine too busy to run the helper's reading thread. What a
// page stored just before a quit then reaches the network process well after the page told the shell
// about it, so a quit that does not wait for the page's writes loses them every time.
#include <dlfcn.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

using RecvMsg = ssize_t (*)(int, msghdr*, int);

// Long beside the few milliseconds the shell needs, once the page's message is in, to let the pages
// go; short enough that the few messages of a quit cost a test a second or so.
constexpr useconds_t kDelay = 300'000;

// The name WebKit gives the program; the web processes and this test's own process are left alone.
bool in_network_process() { return std::strncmp(program_invocation_short_name, "WebKitNetworkProcess", 20) == 0; }

// The network process makes each web process's connection as a pair of sockets and hands one end on,
// so that connection's peer is this very process; the application's connection and any other have
// another peer.
bool from_web_process(int fd) {
  ucred peer{};
  socklen_t size = sizeof peer;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.pid == ::getpid();
}

// Only a read that finds a message waits: the reader's last call of each turn finds none.
bool has_message(int fd) {
  pollfd wanted{fd, POLLIN, 0};
  return ::poll(&wanted, 1, 0) == 1 && (wanted.revents & POLLIN) != 0;
}

}  // namespace

extern "C" ssize_t recvmsg(int fd, msghdr* message, int flags) {
  static const auto real = reinterpret_cast<RecvMsg>(::dlsym(RTLD_NEXT, "recvmsg"));
  static const char* const while_present = in_network_process() ? std::getenv("VELMORA_SLOW_WEB_READS") : nullptr;
  if (while_present != nullptr) {
    const int saved = errno;
    if (::access(while_present, F_OK) == 0 && from_web_process(fd) && has_message(fd)) ::usleep(kDelay);
    errno = saved;
  }
  return real(fd, message, flags);
}
