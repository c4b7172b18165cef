#pragma once
#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "connection/core_process.hpp"
#include "connection/output_lines.hpp"
#include "util/result.hpp"

namespace velmora {

class AppHandle;
class CoreManager;
class RecentLines;

// Starts the core on a configuration file and waits until it listens on every port in `ports`
// (its "started" line, or each port accepting a connection). Empties the recent-lines ring first, so
// lines shown after a failure belong to this launch. The core's output goes to the log (and to
// `capture` when given) through its watcher task, which also reports an end nobody asked for to the
// manager's unexpected-exit handler. Failures are CoreStart: "xray is missing" with the places looked
// at, the runner's text when the core cannot be started, else "xray exited during startup" or "timed
// out waiting for xray to listen", ". " and the core's last 8 lines (the core is stopped then). The
// configuration file is deleted on every failure.
boost::asio::awaitable<Result<CoreProcess>> launch_xray(std::shared_ptr<CoreManager> manager, const AppHandle& app,
                                                        std::filesystem::path config_path,
                                                        std::vector<std::uint16_t> ports,
                                                        std::shared_ptr<LineCapture> capture = nullptr);

// The last `count` lines of the ring joined by " | " (empty when the ring is).
std::string recent_core_lines(const RecentLines& ring, std::size_t count);

// "xray exited, code Some(<n>)", or "xray exited, code None" when the core reported no exit code.
std::string core_exit_reason(const platform::ExitStatus& status);

}  // namespace velmora
