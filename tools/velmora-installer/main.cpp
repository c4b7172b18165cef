// velmora-installer --client <absolute path of the client executable> [--note <file>]
//
// Started by the client with descriptor 3, a sealed in-memory file holding the verified package (a
// ustar archive of the client's folder), and descriptor 4, the read end of the client's lifeline.
// Waits until the client has ended (end of file on the lifeline), unpacks the package over the
// client's folder and starts the new client. Whatever fails after the client has ended, the user
// must not be left without one: the replaced files go back, the reason is written to the note file
// (the client shows it when it starts) and the old client is started again.
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "start_client.hpp"
#include "tar_archive.hpp"
#include "unpack.hpp"

namespace {

using velmora::Result;
constexpr int kPackageFd = 3;
constexpr int kLifelineFd = 4;
// The client exits as soon as this program runs; one that is still there after this long is not
// going to, and unpacking under it would only leave two clients.
constexpr int kClientEndLimitMs = 120000;
constexpr off_t kPackageLimit = off_t{1} << 30;

int fail(const std::string& text) {
  std::cerr << "velmora-installer: " << text << "\n";
  return 1;
}

// True once the client's end of the lifeline is closed.
bool client_ended() {
  pollfd lifeline{kLifelineFd, POLLIN, 0};
  char byte;
  while (true) {
    const int ready = ::poll(&lifeline, 1, kClientEndLimitMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    const ssize_t n = ::read(kLifelineFd, &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) return true;
    if (n < 0) return false;
  }
}

// The package, mapped from its descriptor (nothing is copied); the mapping lives as long as the
// program.
Result<std::string_view, std::string> map_package() {
  struct stat st {};
  if (::fstat(kPackageFd, &st) != 0)
    return velmora::fail("couldn't read the package: " + std::generic_category().message(errno));
  if (st.st_size > kPackageLimit) return velmora::fail(std::string("the package is too large"));
  if (st.st_size == 0) return std::string_view();
  void* at = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, kPackageFd, 0);
  if (at == MAP_FAILED) return velmora::fail("couldn't read the package: " + std::generic_category().message(errno));
  return std::string_view(static_cast<const char*>(at), static_cast<std::size_t>(st.st_size));
}

Result<velmora::installer::Installed, std::string> install(const std::filesystem::path& folder) {
  auto package = map_package();
  if (!package) return package.error();
  auto entries = velmora::installer::read_tar(*package);
  if (!entries) return entries.error();
  return velmora::installer::unpack(*entries, folder);
}

// The reason where the old client looks for it; written afresh, never through a link.
void leave_note(const std::optional<std::filesystem::path>& note, const std::string& reason) {
  if (!note) return;
  ::unlink(note->c_str());
  const int fd = ::open(note->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  std::size_t done = 0;
  while (done < reason.size()) {
    const ssize_t n = ::write(fd, reason.data() + done, reason.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

// The install failed after the client ended: the old client comes back and tells why.
int bring_back(const std::filesystem::path& client, const std::optional<std::filesystem::path>& note,
               const std::string& reason) {
  fail(reason);
  leave_note(note, reason);
  if (auto started = velmora::installer::start_client(client); !started)
    return fail("couldn't start " + client.string() + " again: " + started.error());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<std::filesystem::path> note;
  if (argc == 5 && std::string_view(argv[3]) == "--note") note = argv[4];
  if ((argc != 3 && !note) || std::string_view(argv[1]) != "--client")
    return fail("usage: velmora-installer --client <path> [--note <file>]");
  const std::filesystem::path client(argv[2]);
  if (!client.is_absolute() || !client.has_filename()) return fail("the client's path must be absolute");
  if (note && !note->is_absolute()) return fail("the note's path must be absolute");

  if (!client_ended()) return fail("the client did not end; nothing was installed");
  ::close(kLifelineFd);

  auto installed = install(client.parent_path());
  ::close(kPackageFd);
  if (!installed) return bring_back(client, note, installed.error());

  auto started = velmora::installer::start_client(client);
  if (started) {
    installed->keep();
    return 0;
  }
  std::string reason = "the new version did not start: " + started.error();
  if (auto undone = installed->undo(); !undone) reason += "; " + undone.error();
  return bring_back(client, note, reason);
}
