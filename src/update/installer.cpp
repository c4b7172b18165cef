/*
 * Hands a verified package to the separate installer program and reads back why a previous install
 * failed. prepare_install() finds the installer and tries the archive check against the client's
 * folder. start_installer() then spawns the installer detached, passing the package descriptor and
 * the read end of a pipe. It returns the write end, whose closing tells the installer the client
 * has ended. take_install_failure() is the start-up side, removing the note left after a failed
 * install.
 */
#include "update/installer.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>

#include "platform/process.hpp"
#include "unpack.hpp"
#include "util/own_file.hpp"
#include "util/unicode_text.hpp"

namespace velmora::update {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kNoteLimit = 4096;

// What the installer will do, tried out on the package as it stands: the same reading of the archive
// and the same check of every place a file goes.
Result<void, std::string> check_package_fits(const VerifiedPackage& package, const fs::path& folder) {
  // mmap rejects a zero length, so an empty package is reported by name here rather than as a
  // mapping error.
  if (package.size() == 0) return std::string("the package is empty");
  void* at = ::mmap(nullptr, package.size(), PROT_READ, MAP_PRIVATE, package.fd(), 0);
  if (at == MAP_FAILED) return "couldn't read the package: " + os_error_text(errno);
  // The result is held so munmap runs on both paths, after read_tar and check_replaceable have
  // finished with the mapped bytes.
  Result<void, std::string> outcome;
  auto entries = installer::read_tar(std::string_view(static_cast<const char*>(at), package.size()));
  if (!entries)
    outcome = entries.error();
  else
    outcome = installer::check_replaceable(*entries, folder);
  ::munmap(at, package.size());
  return outcome;
}

}  // namespace

// When the executable path is unknown, folders and client_executable stay empty, and
// prepare_install() fails with "the client's own path is unknown". failure_note stays empty, so no
// --note is passed.
InstallerSetup default_installer_setup() {
  InstallerSetup setup;
  if (auto exe = platform::current_executable_path()) {
    setup.folders = {exe->parent_path(), exe->parent_path() / "binaries"};
    setup.client_executable = *exe;
  }
  setup.end_client = end_client_now;
  return setup;
}

// _Exit runs no atexit handlers or destructors and flushes no streams, so cerr is flushed first.
void end_client_now(InstallerStarted) {
  std::cerr.flush();
  std::_Exit(0);
}

Result<PreparedInstall, std::string> prepare_install(const InstallerSetup& setup, VerifiedPackage package) {
  if (setup.client_executable.empty()) return fail(std::string("the client's own path is unknown"));
  std::optional<fs::path> installer;
  std::string looked;
  // The first folder holding a regular, executable file wins, and filesystem errors count as not
  // found. Each path tried is added to a comma-separated list for the error text.
  for (const auto& folder : setup.folders) {
    const fs::path candidate = folder / kInstallerName;
    std::error_code ec;
    if (fs::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) {
      installer = candidate;
      break;
    }
    looked += (looked.empty() ? "" : ", ") + candidate.string();
  }
  if (!installer) return "the installer is missing (looked for " + looked + ")";
  // Checked against the client executable's folder, the place the package is unpacked.
  if (auto fits = check_package_fits(package, setup.client_executable.parent_path()); !fits) return fits.error();
  return PreparedInstall(std::move(*installer), setup, std::move(package));
}

Result<InstallerStarted, std::string> start_installer(PreparedInstall prepared) {
  int ends[2];
  // O_CLOEXEC keeps the write end from being inherited, so only this process holds it.
  if (::pipe2(ends, O_CLOEXEC) != 0) return fail("couldn't start the installer: " + os_error_text(errno));
  // This process's read end closes on return, leaving only the installer's copy.
  platform::UniqueFd lifeline_read(ends[0]);
  platform::UniqueFd lifeline_write(ends[1]);

  platform::SpawnOptions options;
  options.program = prepared.installer_;
  options.args = {"--client", prepared.client_.string()};
  if (!prepared.note_.empty()) options.args.insert(options.args.end(), {"--note", prepared.note_.string()});
  // Package first, then lifeline, matching descriptors 3 and 4.
  options.pass_fds = {prepared.package_.fd(), lifeline_read.get()};
  options.out = platform::Stdio::Inherit;
  options.err = platform::Stdio::Inherit;
  auto pid = platform::spawn_detached(options);
  if (!pid) return "couldn't start the installer: " + pid.error().message();
  return InstallerStarted{*pid, std::move(lifeline_write)};
}

}  // namespace velmora::update

namespace velmora::update {

// A missing note leaves nothing to remove. Any other read failure still removes the note, so it is
// not read again at the next start. An empty note yields nothing.
std::optional<std::string> take_install_failure(const fs::path& note) {
  auto read = read_own_file(note, kNoteLimit);
  if (!read && read.error().kind == OwnFileError::Kind::Missing) return std::nullopt;
  std::error_code ignored;
  fs::remove(note, ignored);
  if (!read || read->empty()) return std::nullopt;
  return utf8_lossy(*read);
}

}  // namespace velmora::update
