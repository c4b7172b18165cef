#pragma once
#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "connection/full_device/full_device_setup.hpp"
#include "connection/session.hpp"
#include "runtime/timers.hpp"
#include "util/result.hpp"

// The one reader of the helper's marker files. Every marker is read without following a link, without
// waiting on a FIFO and within a size bound; a marker that cannot be read that way counts as absent.
namespace velmora::full_device {

// An error text of the helper is cut to this many bytes (on a character boundary) before it becomes
// part of an error message.
inline constexpr std::size_t kHelperErrorShown = 4096;

// A heartbeat dated up to this far ahead of now counts as just written; one dated further ahead
// proves nothing (a clock set back) and counts as stale.
inline constexpr std::chrono::seconds kHeartbeatAheadAllowed{15};

// The helper's `session` file: its session id (the first word) and whether the kill switch is on
// (the second word is "1"); none without a word.
struct SessionMarker {
  std::string id;
  bool kill_switch = false;
};
std::optional<SessionMarker> read_session_marker(std::string_view text);

// The text of an error marker, trimmed and cut to kHelperErrorShown; none when it is not UTF-8.
std::optional<std::string> helper_error_text(std::string_view marker);

// The trimmed text of the session's error marker, cut to kHelperErrorShown; none when it is absent,
// cannot be read or is not UTF-8.
std::optional<std::string> read_helper_error(const std::filesystem::path& helper_folder, const std::string& id);

// Whether the session's marker of `kind` is there (not followed when it is a link).
bool marker_present(const std::filesystem::path& helper_folder, const std::string& kind, const std::string& id);

// Whether the session's heartbeat is stale at `now` for the limit: no heartbeat is not stale; one
// written `limit` or longer ago is, and so is one dated more than kHeartbeatAheadAllowed ahead; one
// dated less far ahead is as old as zero.
bool heartbeat_stale(const std::filesystem::path& helper_folder, const std::string& id,
                     std::filesystem::file_time_type now, std::chrono::milliseconds limit);

// Why the helper session can no longer carry traffic, first match wins: its error text (possibly
// empty); "the full device session ended" with its done marker; "the full device session stopped
// responding" with a stale heartbeat. None otherwise, also without a heartbeat.
std::optional<std::string> read_session_state(const std::filesystem::path& helper_folder, const std::string& id,
                                              std::filesystem::file_time_type now, std::chrono::milliseconds stale);

// The helper left running by an earlier client: the id and kill switch of its `session` file, when
// that session has a heartbeat that is not stale for `fresh` and it has not finished.
std::optional<FullDeviceSession> read_helper_session(const std::filesystem::path& helper_folder,
                                                     const std::filesystem::path& runtime_dir,
                                                     std::filesystem::file_time_type now,
                                                     std::chrono::milliseconds fresh);

// How long ago the session's heartbeat was written; none without one or when written after `now`.
std::optional<std::chrono::milliseconds> helper_heartbeat_age(const std::filesystem::path& helper_folder,
                                                              const std::string& id,
                                                              std::filesystem::file_time_type now);

// Waits for the session's marker of `kind` ("ready" or "done"), looking every `poll`. The session's
// error marker wins over it in every round: SystemProxy "full device mode: <its text>". After `limit`:
// SystemProxy "full device mode didn't start in time", also at once when `withdrawn` says so.
boost::asio::awaitable<Status> wait_session_file(runtime::Timers& timers, const std::filesystem::path& helper_folder,
                                                 std::string id, std::string kind, std::chrono::milliseconds limit,
                                                 std::chrono::milliseconds poll, std::function<bool()> withdrawn = {});

}  // namespace velmora::full_device
