#pragma once
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "util/result.hpp"

namespace velmora::standin {

// Faults a test asks of the stand-in through the JSON file named by VELMORA_STANDIN_CONTROL:
//   "match": "race/"                      apply the knobs only when the configuration path contains this text
//   "start_fail": {"code": 23, "lines": ["…"]}   print the lines and exit with the code instead of starting
//   "listen_delay_ms": 300                 wait this long before binding the inbounds
//   "listen_after_file": "/tmp/x/go"       wait until this file exists, remove it, then bind the inbounds
//                                          (one file lets one launch go on: the test chooses the moment)
//   "never_listen": true                   never bind anything; stay alive until killed
//   "exit_after_ms": {"ms": 50, "code": 3} or {"ms": 50, "signal": "SIGSEGV"}   die that way after readiness
//   "exit_on_signal": {"signal": "SIGUSR2", "code": 7}   after readiness, exit with the code when the
//                                          signal arrives (the test chooses the moment)
//   "version": "26.2.0"                    the version in the banner and the started line
//   "skip_started_line": true              do not print "core: Xray … started"
//   "extra_lines": ["…"]                   printed as they are right after the banner
//   "drop_all_after_ms": 500               after readiness: close every connection and every proxy listener,
//                                          keep running (and keep serving metrics)
struct Control {
  struct StartFail {
    int code = 23;
    std::vector<std::string> lines;
  };
  struct ExitAfter {
    std::chrono::milliseconds delay{0};
    int code = 0;
    int signal = 0;  // when set, the process dies of this signal instead of exiting with `code`
  };
  struct ExitOnSignal {
    int signal = 0;
    int code = 0;
  };

  std::optional<StartFail> start_fail;
  std::chrono::milliseconds listen_delay{0};
  std::optional<std::string> listen_after_file;
  bool never_listen = false;
  std::optional<ExitAfter> exit_after;
  std::optional<ExitOnSignal> exit_on_signal;
  std::string version = "26.1.31";
  bool skip_started_line = false;
  std::vector<std::string> extra_lines;
  std::optional<std::chrono::milliseconds> drop_all_after;
};

// Reads the control file named by the environment, if any, for a launch with this configuration path.
// No file: the defaults. An unreadable or malformed file is an error (the test is wrong, not the core).
Result<Control, std::string> read_control(const std::string& config_path);

}  // namespace velmora::standin
