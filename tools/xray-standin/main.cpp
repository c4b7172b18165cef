// The stand-in Xray core. Tests run it in place of the real `xray`: it reads the same configuration,
// refuses what the real core refuses, listens on the same inbounds and carries traffic to a fake VPN
// server of the tests with a plain handshake (handshake.hpp). See README.md.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <fstream>
#include <sstream>

#include "config.hpp"
#include "control.hpp"
#include "core.hpp"
#include "launch_record.hpp"
#include "lifetime.hpp"
#include "log.hpp"
#include "util/strict_json.hpp"

namespace {

using namespace velmora::standin;

constexpr int kStartFailure = 23;

std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  if (args.size() != 4 || args[1] != "run" || args[2] != "-config") {
    print_plain("Usage: xray run -config <absolute path of the configuration>");
    return 1;
  }
  const std::string& path = args[3];
  auto control = read_control(path);
  if (!control) {
    print_plain("stand-in: " + control.error());
    return 2;
  }
  auto text = read_file(path);
  LaunchRecord record(args, text.value_or(""));
  // Signals are caught from here on, so a SIGTERM during start-up still ends the process with 0.
  boost::asio::io_context io;
  Lifetime lifetime(io, record);
  lifetime.watch_signals_and_parent();

  print_plain("Xray " + control->version + " (Xray, Penetrates Everything.) Custom (go1.22 linux/amd64)");
  print_plain("A unified platform for anti-censorship.");
  for (const auto& line : control->extra_lines) print_plain(line);

  if (control->start_fail) {
    if (control->start_fail->lines.empty()) print_plain("Failed to start: stand-in: start failure requested");
    for (const auto& line : control->start_fail->lines) print_plain(line);
    record.finish(control->start_fail->code);
    return control->start_fail->code;
  }

  auto refuse = [&](const std::string& reason) {
    print_plain("Failed to start: main: failed to load config files: [" + path + "] > " + reason);
    record.finish(kStartFailure);
    return kStartFailure;
  };
  if (!text) return refuse("open " + path + ": no such file or directory");
  auto document = velmora::parse_strict_json(*text);
  if (!document) return refuse("infra/conf/serial: failed to parse json config: invalid JSON");
  auto config = load_config(*document);
  if (!config) return refuse("infra/conf: " + config.error());
  set_log_level(config->log_level);

  Core core(io, std::move(*config), std::move(*control), args, lifetime);
  boost::asio::co_spawn(io, core.start(), boost::asio::detached);
  io.run();
  record.finish(lifetime.code());
  return lifetime.code();
}
