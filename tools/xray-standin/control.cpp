/*
 * Reads the test's fault file into a Control. read_control takes the file path from the
 * environment and parses the file. If the file has a "match" text that the configuration path does
 * not contain, read_control returns the defaults, so one file can steer only some launches.
 * control_of copies each knob that is present and keeps the member defaults for the rest.
 */
#include "control.hpp"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "util/environment.hpp"

namespace velmora::standin {
namespace {

using nlohmann::json;

// "SIGSEGV", "SEGV" or a number.
int signal_number(const json& value) {
  // A name is compared, without its SIG prefix, against glibc's abbreviation of every signal below
  // NSIG, so "SIGUSR2" and "USR2" give the same number. An unknown name throws, and read_control
  // turns that into a bad control file.
  if (value.is_number_integer()) return value.get<int>();
  std::string name = value.get<std::string>();
  if (name.starts_with("SIG")) name.erase(0, 3);
  for (int sig = 1; sig < NSIG; ++sig) {
    const char* abbrev = ::sigabbrev_np(sig);
    if (abbrev && name == abbrev) return sig;
  }
  throw std::invalid_argument("unknown signal " + value.dump());
}

Control control_of(const json& doc) {
  Control control;
  if (doc.contains("start_fail")) {
    const json& fail = doc.at("start_fail");
    // A start_fail object without members still fails the start, with code 23 and no lines.
    control.start_fail = Control::StartFail{fail.value("code", 23), fail.value("lines", std::vector<std::string>{})};
  }
  control.listen_delay = std::chrono::milliseconds(doc.value("listen_delay_ms", 0));
  if (doc.contains("listen_after_file")) control.listen_after_file = doc.at("listen_after_file").get<std::string>();
  control.never_listen = doc.value("never_listen", false);
  if (doc.contains("exit_after_ms")) {
    const json& exit = doc.at("exit_after_ms");
    Control::ExitAfter after;
    after.delay = std::chrono::milliseconds(exit.value("ms", 0));
    after.code = exit.value("code", 0);
    // Without "signal" the member stays 0 and the exit code applies.
    if (exit.contains("signal")) after.signal = signal_number(exit.at("signal"));
    control.exit_after = after;
  }
  if (doc.contains("exit_on_signal")) {
    const json& exit = doc.at("exit_on_signal");
    control.exit_on_signal = Control::ExitOnSignal{signal_number(exit.at("signal")), exit.value("code", 0)};
  }
  // Falls back to the version already in the member's initializer.
  control.version = doc.value("version", control.version);
  control.skip_started_line = doc.value("skip_started_line", false);
  control.extra_lines = doc.value("extra_lines", std::vector<std::string>{});
  if (doc.contains("drop_all_after_ms")) {
    control.drop_all_after = std::chrono::milliseconds(doc.at("drop_all_after_ms").get<long>());
  }
  return control;
}

}  // namespace

Result<Control, std::string> read_control(const std::string& config_path) {
  const auto file = environment_variable("VELMORA_STANDIN_CONTROL");
  if (!file || file->empty()) return Control{};
  std::ifstream in(*file);
  if (!in) return fail("cannot read the control file " + *file);
  std::stringstream text;
  text << in.rdbuf();
  try {
    json doc = json::parse(text.str());
    // A match text that is present but not a string throws, which reads as a bad control file.
    if (doc.contains("match") && config_path.find(doc.at("match").get<std::string>()) == std::string::npos) {
      return Control{};
    }
    return control_of(doc);
  } catch (const std::exception& e) {
    return fail(std::string("bad control file: ") + e.what());
  }
}

}  // namespace velmora::standin
