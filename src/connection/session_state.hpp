#pragma once
#include <filesystem>
#include <optional>
#include <string>

namespace velmora {

struct ConnectionHooks;

// Why a full-device helper session can no longer carry traffic, from its markers in the helper
// folder, first match wins: the trimmed text of "error-<id>" (possibly empty); "the full device
// session ended" when "done-<id>" exists; "the full device session stopped responding" when
// "heartbeat-<id>" was last written more than 15 s before `now` or after it (a clock set back must
// not make a dead helper look alive). None otherwise, also without a heartbeat file.
std::optional<std::string> read_session_state(const std::filesystem::path& helper_folder, const std::string& id,
                                              std::filesystem::file_time_type now);

// The same in the helper folder the full-device part names; none when that part is absent.
std::optional<std::string> read_session_state(const ConnectionHooks& hooks, const std::string& id);

}  // namespace velmora
