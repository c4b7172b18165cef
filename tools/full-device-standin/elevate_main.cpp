// Stands in for the outer PowerShell and the consent prompt: takes the exact command line the client
// runs, decodes the script, reads its values back and starts the helper stand-in detached, in a
// session of its own, so that it outlives the client. Exit 0 once the helper runs; 1 when consent
// is declined (knob "decline") or the command is not the one the client must send.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "control.hpp"
#include "encoded_command.hpp"
#include "helper_values.hpp"
#include "util/environment.hpp"

namespace fs = std::filesystem;
using namespace velmora::standin;

namespace {

const std::string kPrefix =
    "try { Start-Process -FilePath powershell -ArgumentList "
    "'-NoProfile','-ExecutionPolicy','Bypass','-WindowStyle','Hidden','-EncodedCommand','";
const std::string kSuffix = "' -Verb RunAs -WindowStyle Hidden -ErrorAction Stop } catch { exit 1 }";

int refuse(const std::string& why) {
  std::cerr << "velmora-elevate: " << why << "\n";
  return 2;
}

// Starts the helper nobody waits for: its own session, init its parent, no signal from the client.
bool start_detached(const fs::path& program, const std::vector<std::string>& args) {
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return false;
  pid_t middle = ::fork();
  if (middle < 0) return false;
  if (middle == 0) {
    ::setsid();
    if (::fork() == 0) {
      int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
      std::vector<char*> argv{const_cast<char*>(program.c_str())};
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(program.c_str(), argv.data());
      int code = errno;
      (void)!::write(report[1], &code, sizeof code);
      ::_exit(127);
    }
    ::_exit(0);
  }
  ::close(report[1]);
  int status = 0;
  ::waitpid(middle, &status, 0);
  int code = 0;
  ssize_t n = ::read(report[0], &code, sizeof code);
  ::close(report[0]);
  return n == 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() != 5 || args[0] != "-NoProfile" || args[1] != "-ExecutionPolicy" || args[2] != "Bypass" ||
      args[3] != "-Command")
    return refuse("usage: velmora-elevate -NoProfile -ExecutionPolicy Bypass -Command <text>");
  const std::string& command = args[4];
  if (command.size() < kPrefix.size() + kSuffix.size() || command.compare(0, kPrefix.size(), kPrefix) != 0 ||
      command.compare(command.size() - kSuffix.size(), kSuffix.size(), kSuffix) != 0)
    return refuse("not the elevation command");
  const auto script =
      decode_encoded_command(command.substr(kPrefix.size(), command.size() - kPrefix.size() - kSuffix.size()));
  if (!script) return refuse("the encoded command is not UTF-16 in base64");
  std::string why;
  auto values = read_helper_values(*script, why);
  if (!values) return refuse(why);

  const auto knobs = read_control();
  if (const auto record = velmora::environment_variable("VELMORA_HELPER_RECORD")) {
    fs::create_directories(*record);
    std::ofstream(fs::path(*record) / (values->id + ".ps1"), std::ios::binary) << *script;
  }
  if (knobs.value("decline", false)) return 1;
  // A prompt that ends by a signal gives no answer at all.
  if (const int signal = knobs.value("end_by_signal", 0); signal > 0) ::raise(signal);
  // A prompt nobody answers: it stays open until the process is killed.
  if (knobs.value("hold_consent", false))
    for (;;) ::pause();
  const fs::path helper = fs::read_symlink("/proc/self/exe").parent_path() / "velmora-helper";
  if (!start_detached(helper, to_arguments(*values))) return 1;
  // A prompt that started the helper and is killed before it tells the client so.
  if (knobs.value("hold_after_start", false))
    for (;;) ::pause();
  return 0;
}
