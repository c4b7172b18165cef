#pragma once
#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "connection/full_device/full_device_setup.hpp"
#include "connection/session.hpp"
#include "runtime/timers.hpp"
#include "util/result.hpp"

namespace velmora::full_device {

// The helper's `session` file: its session id (the first word) and whether the kill switch is on
// (the second word is "1"); none without a word.
struct SessionMarker {
  std::string id;
  bool kill_switch = false;
};
std::optional<SessionMarker> read_session_marker(const std::string& text);

// The text of an error marker, trimmed; none when it is not UTF-8.
std::optional<std::string> helper_error_text(const std::string& marker);

// The helper left running by an earlier client: the id and kill switch of its `session` file, when
// that session's heartbeat was written less than `fresh` before `now` and it has not finished. A
// heartbeat written after `now` is stale: a clock set back must not make a dead helper live.
std::optional<FullDeviceSession> read_helper_session(const std::filesystem::path& helper_folder,
                                                     const std::filesystem::path& runtime_dir,
                                                     std::filesystem::file_time_type now,
                                                     std::chrono::milliseconds fresh);

// How long ago the session's heartbeat was written; none without one or when written after `now`.
std::optional<std::chrono::milliseconds> helper_heartbeat_age(const std::filesystem::path& helper_folder,
                                                              const std::string& id,
                                                              std::filesystem::file_time_type now);

// Waits for the session's marker of `kind` ("ready" or "done"), looking every `poll`. The session's
// error marker wins over it in every round: SystemProxy "full device mode: <its trimmed text>" (one
// that cannot be read or is not UTF-8 counts as absent). After `limit`: SystemProxy "full device
// mode didn't start in time", also at once when `withdrawn` is set.
boost::asio::awaitable<Status> wait_session_file(runtime::Timers& timers, const std::filesystem::path& helper_folder,
                                                 std::string id, std::string kind, std::chrono::milliseconds limit,
                                                 std::chrono::milliseconds poll,
                                                 const std::atomic<bool>* withdrawn = nullptr);

}  // namespace velmora::full_device
