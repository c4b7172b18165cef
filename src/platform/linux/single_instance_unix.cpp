#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cctype>
#include <cstring>
#include <thread>

#include "platform/linux/lock_file.hpp"
#include "platform/linux/single_instance_message.hpp"
#include "platform/private_folder.hpp"
#include "platform/single_instance.hpp"
#include "platform/unique_fd.hpp"
#include "util/text.hpp"
#include "util/write_all.hpp"

namespace velmora::platform {
namespace {

using namespace std::chrono_literals;

constexpr char lock_file_name[] = "instance.lock";
constexpr std::string_view socket_name_prefix = "velmora-instance-";
constexpr std::size_t socket_name_random_bytes = 16;
constexpr std::size_t socket_name_size = socket_name_prefix.size() + 2 * socket_name_random_bytes;
constexpr char ack = 'A';
// A later start keeps trying this long for a lock holder that has not started listening yet (or
// is going away) before it gives up.
constexpr int forward_attempts = 200;
constexpr auto forward_pause = 25ms;
constexpr timeval io_timeout{5, 0};
// Another start holds the runtime folder's lock only while it sets damage at the lock file's path aside.
constexpr auto repair_wait_limit = 5s;

// A name nobody can guess: abstract names are open to every user of the machine, so a predictable one
// could be taken first by someone else to keep the client from starting.
std::optional<std::string> random_socket_name() {
  unsigned char bytes[socket_name_random_bytes];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    got += static_cast<std::size_t>(n);
  }
  return std::string(socket_name_prefix) + hex_lower(bytes);
}

// The primary writes its socket name into the lock file, which lies in the owner-only folder: only
// this user can read it, and only this user can have put it there.
bool publish_socket_name(int lock, const std::string& name) {
  if (::ftruncate(lock, 0) != 0) return false;
  return ::pwrite(lock, name.data(), name.size(), 0) == static_cast<ssize_t>(name.size());
}

// The name the lock holder published; none while it has not written it yet.
std::optional<std::string> published_socket_name(int lock) {
  char buffer[socket_name_size + 1];
  ssize_t n;
  while ((n = ::pread(lock, buffer, sizeof buffer, 0)) < 0 && errno == EINTR) {
  }
  if (n != static_cast<ssize_t>(socket_name_size)) return std::nullopt;
  std::string name(buffer, socket_name_size);
  if (name.compare(0, socket_name_prefix.size(), socket_name_prefix) != 0) return std::nullopt;
  for (std::size_t i = socket_name_prefix.size(); i < name.size(); ++i)
    if (!std::isxdigit(static_cast<unsigned char>(name[i]))) return std::nullopt;
  return name;
}

sockaddr_un socket_address(const std::string& name, socklen_t& length) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Abstract namespace: a leading NUL, no file, nothing stale after a crash, no sun_path length
  // trouble with deep folders.
  std::memcpy(addr.sun_path + 1, name.data(), name.size());
  length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  return addr;
}

bool peer_is_same_user(int fd) {
  ucred cred{};
  socklen_t size = sizeof cred;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) == 0 && cred.uid == ::geteuid();
}

void set_timeouts(int fd) {
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &io_timeout, sizeof io_timeout);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &io_timeout, sizeof io_timeout);
}

// Reads until the peer shuts down its side; nothing when it sends too much, stalls or fails.
std::optional<std::string> read_message(int fd) {
  std::string bytes;
  char buffer[8192];
  for (;;) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return bytes;
    if (bytes.size() + static_cast<std::size_t>(n) > detail::max_second_start_message) return std::nullopt;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
}

enum class Forwarded { Yes, NoAnswer, OtherUser };

Forwarded forward(const std::string& name, const std::string& message) {
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return Forwarded::NoAnswer;
  socklen_t length;
  sockaddr_un addr = socket_address(name, length);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), length) != 0) return Forwarded::NoAnswer;
  if (!peer_is_same_user(fd.get())) return Forwarded::OtherUser;
  set_timeouts(fd.get());
  if (!send_all(fd.get(), message)) return Forwarded::NoAnswer;
  ::shutdown(fd.get(), SHUT_WR);
  char reply = 0;
  ssize_t n;
  while ((n = ::recv(fd.get(), &reply, 1, 0)) < 0 && errno == EINTR) {
  }
  return n == 1 && reply == ack ? Forwarded::Yes : Forwarded::NoAnswer;
}

}  // namespace

struct SingleInstance::Primary {
  UniqueFd lock;
  UniqueFd listener;
  UniqueFd stop;
  SecondStartHandler on_second_start;
  std::thread thread;

  void serve_one() {
    UniqueFd peer(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!peer || !peer_is_same_user(peer.get())) return;
    set_timeouts(peer.get());
    auto bytes = read_message(peer.get());
    if (!bytes) return;
    auto message = detail::decode(*bytes);
    if (!message) return;
    on_second_start(std::move(message->args), std::move(message->cwd));
    send_all(peer.get(), std::string_view(&ack, 1));
  }

  static void run(std::shared_ptr<Primary> self) {
    for (;;) {
      pollfd fds[2] = {{self->listener.get(), POLLIN, 0}, {self->stop.get(), POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents) return;
      if (fds[0].revents) self->serve_one();
    }
  }
};

Result<SingleInstance> SingleInstance::acquire(const std::filesystem::path& base, const std::filesystem::path& chain,
                                               const std::vector<std::string>& args, const std::string& cwd,
                                               SecondStartHandler on_second_start) {
  auto folder = open_private_folder(base, chain);
  if (!folder) return AppError::io_text(folder.error());
  const std::string message = detail::encode({args, cwd});
  const std::filesystem::path lock_path = base / chain / lock_file_name;
  const auto lock_folder = detail::folder_lock_until(std::chrono::steady_clock::now() + repair_wait_limit,
                                                     "the runtime folder is locked by another process");

  for (int attempt = 0; attempt < forward_attempts; ++attempt) {
    auto opened = detail::open_lock_file(folder->get(), lock_path, lock_path.string(), lock_folder);
    if (!opened) return AppError::io_text(opened.error().text);
    UniqueFd lock = std::move(opened).value();
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) {
      auto name = random_socket_name();
      if (!name) return AppError::io_errno(errno);
      auto primary = std::make_shared<Primary>();
      primary->lock = std::move(lock);
      primary->listener.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
      if (!primary->listener) return AppError::io_errno(errno);
      socklen_t length;
      sockaddr_un addr = socket_address(*name, length);
      if (::bind(primary->listener.get(), reinterpret_cast<sockaddr*>(&addr), length) != 0 ||
          ::listen(primary->listener.get(), 16) != 0)
        return AppError::io_errno(errno);
      if (!publish_socket_name(primary->lock.get(), *name)) return AppError::io_errno(errno);
      primary->stop.reset(::eventfd(0, EFD_CLOEXEC));
      if (!primary->stop) return AppError::io_errno(errno);
      primary->on_second_start = std::move(on_second_start);
      primary->thread = std::thread(&Primary::run, primary);
      return SingleInstance(std::move(primary));
    }
    if (errno != EWOULDBLOCK) return AppError::io_errno(errno);
    // A holder that has not published its name yet, or one that is going away, answers on a later try.
    if (auto name = published_socket_name(lock.get())) {
      switch (forward(*name, message)) {
        case Forwarded::Yes:
          return SingleInstance(nullptr);
        case Forwarded::OtherUser:
          return AppError::io_text("the single-instance socket belongs to another user");
        case Forwarded::NoAnswer:
          break;
      }
    }
    std::this_thread::sleep_for(forward_pause);
  }
  return AppError::io_text("the running instance did not answer");
}

SingleInstance::SingleInstance(std::shared_ptr<Primary> primary) : primary_(std::move(primary)) {}
SingleInstance::SingleInstance(SingleInstance&&) noexcept = default;

SingleInstance& SingleInstance::operator=(SingleInstance&& other) noexcept {
  if (this != &other) {
    release();
    primary_ = std::move(other.primary_);
  }
  return *this;
}

SingleInstance::~SingleInstance() { release(); }

void SingleInstance::release() {
  if (!primary_) return;
  std::uint64_t one = 1;
  while (::write(primary_->stop.get(), &one, sizeof one) < 0 && errno == EINTR) {
  }
  if (primary_->thread.get_id() == std::this_thread::get_id()) {
    primary_->thread.detach();
  } else {
    primary_->thread.join();
  }
  // The listener closes before the lock: a start that finds the lock free never meets a socket.
  primary_.reset();
}

}  // namespace velmora::platform
