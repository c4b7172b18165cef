// velmora-installer --client <absolute path of the client executable>
//
// Started by the client with descriptor 3, a sealed in-memory file holding the verified package (a
// ustar archive of the client's folder), and descriptor 4, the read end of the client's lifeline.
// Waits until the client has ended (end of file on the lifeline), unpacks the package over the
// client's folder and becomes the new client. Exits 1 with a line on standard error when it cannot.
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>

#include "tar_archive.hpp"
#include "unpack.hpp"

namespace {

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

// The package from its descriptor, read from the start whatever the shared offset says.
bool read_package(std::string& out) {
  struct stat st {};
  if (::fstat(kPackageFd, &st) != 0 || st.st_size > kPackageLimit) return false;
  out.resize(static_cast<std::size_t>(st.st_size));
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::pread(kPackageFd, out.data() + done, out.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || std::string(argv[1]) != "--client") return fail("usage: velmora-installer --client <path>");
  const std::filesystem::path client(argv[2]);
  if (!client.is_absolute() || !client.has_filename()) return fail("the client's path must be absolute");

  if (!client_ended()) return fail("the client did not end; nothing was installed");
  std::string package;
  if (!read_package(package)) return fail("couldn't read the package");
  ::close(kPackageFd);

  auto entries = velmora::installer::read_tar(package);
  if (!entries) return fail(entries.error());
  if (auto unpacked = velmora::installer::unpack(*entries, client.parent_path()); !unpacked)
    return fail(unpacked.error());

  ::execl(client.c_str(), client.c_str(), static_cast<char*>(nullptr));
  return fail("couldn't start " + client.string() + ": " + std::strerror(errno));
}
