#include "connection/session_state.hpp"

#include <chrono>
#include <fstream>
#include <sstream>

#include "connection/connection_hooks.hpp"
#include "runtime/app_handle.hpp"
#include "util/text.hpp"

namespace velmora {
namespace fs = std::filesystem;

namespace {

constexpr auto kHeartbeatLimit = std::chrono::seconds(15);

}  // namespace

std::optional<std::string> read_session_state(const fs::path& helper_folder, const std::string& id,
                                              fs::file_time_type now) {
  std::ifstream error(helper_folder / ("error-" + id), std::ios::binary);
  if (error) {
    std::ostringstream text;
    text << error.rdbuf();
    if (!error.bad()) return std::string(trim_ascii_space(text.str()));
  }
  std::error_code ec;
  if (fs::exists(helper_folder / ("done-" + id), ec)) return "the full device session ended";
  auto written = fs::last_write_time(helper_folder / ("heartbeat-" + id), ec);
  if (ec) return std::nullopt;
  if (written > now || now - written > kHeartbeatLimit) return "the full device session stopped responding";
  return std::nullopt;
}

std::optional<std::string> read_session_state(const ConnectionHooks& hooks, const std::string& id) {
  if (!hooks.helper_folder) return std::nullopt;
  return read_session_state(hooks.helper_folder(), id, fs::file_time_type::clock::now());
}

}  // namespace velmora
