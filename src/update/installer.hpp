#pragma once
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/unique_fd.hpp"
#include "update/verified_package.hpp"
#include "util/result.hpp"

// Handing a verified package over to the installer (tools/velmora-installer). The installer gets
// the package as descriptor 3, a sealed in-memory file holding exactly the verified bytes (nothing
// is written to disk where it could be swapped before it is unpacked), and as descriptor 4 the read
// end of the client's lifeline: when the client has ended, the installer unpacks the package over the
// client's folder and starts the new client. Should that fail, it puts the old files back, writes
// the reason to the note file and starts the old client, which shows it (take_install_failure).
namespace velmora::update {

inline constexpr const char* kInstallerName = "velmora-installer";
// The note's name in the client's runtime folder.
inline constexpr const char* kInstallFailureNote = "update-failure";

// The installer, running on its own. Dropping `lifeline` is what tells it that the client has ended.
struct InstallerStarted {
  pid_t pid = 0;
  platform::UniqueFd lifeline;
};

struct InstallerSetup {
  // Searched in order for an executable named velmora-installer.
  std::vector<std::filesystem::path> folders;
  // The client as installed: its folder receives the package, and it is started again afterwards.
  std::filesystem::path client_executable;
  // Where the installer leaves the reason of a failed install for the client it starts again; none
  // when empty.
  std::filesystem::path failure_note;
  // Ends the client once the installer runs: the product exits at once (end_client_now); tests
  // record the hand-over and drop the lifeline themselves.
  std::function<void(InstallerStarted)> end_client;
};

// The installer beside the running executable or in its "binaries" folder, and the exit at once.
InstallerSetup default_installer_setup();

// The process ends with status 0; the kernel closes the lifeline.
[[noreturn]] void end_client_now(InstallerStarted started);

// Everything the installer needs, made ready while the client is still connected.
class PreparedInstall {
 public:
  PreparedInstall(PreparedInstall&&) = default;
  PreparedInstall& operator=(PreparedInstall&&) = default;

 private:
  friend Result<PreparedInstall, std::string> prepare_install(const InstallerSetup& setup, VerifiedPackage package);
  friend Result<InstallerStarted, std::string> start_installer(PreparedInstall prepared);
  PreparedInstall(std::filesystem::path installer, const InstallerSetup& setup, VerifiedPackage package)
      : installer_(std::move(installer)),
        client_(setup.client_executable),
        note_(setup.failure_note),
        package_(std::move(package)) {}

  std::filesystem::path installer_;
  std::filesystem::path client_;
  std::filesystem::path note_;
  VerifiedPackage package_;
};

// Finds the installer and checks that every file the package replaces can be replaced (see
// installer::check_replaceable), so that nothing that can be found out now fails after the
// disconnect.
Result<PreparedInstall, std::string> prepare_install(const InstallerSetup& setup, VerifiedPackage package);

// Starts the installer detached from the client (it outlives it).
Result<InstallerStarted, std::string> start_installer(PreparedInstall prepared);

// The reason a failed install left in `note` for this client, taken out (the note is removed), as
// valid UTF-8. Read with the bounded, no-follow reader: anything but a small plain file is ignored.
std::optional<std::string> take_install_failure(const std::filesystem::path& note);

}  // namespace velmora::update
