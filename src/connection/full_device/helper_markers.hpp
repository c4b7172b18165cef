#pragma once
#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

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

// A time of the calendar as the markers' modification times are compared with it.
std::filesystem::file_time_type marker_time(std::chrono::system_clock::time_point calendar);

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

// The helper sessions whose heartbeat is in the folder and that have not finished, at most
// kLiveSessionsRead of them (their kill switch unknown, so off, but for the named one's).
inline constexpr std::size_t kLiveSessionsRead = 64;
struct LiveHelpers {
  // Alive (a heartbeat not stale for `fresh`): the one the `session` file names, and those it names no more.
  std::optional<FullDeviceSession> named;
  std::vector<FullDeviceSession> unnamed;
  // A stale heartbeat: gone, or running still with its heartbeat dated ahead by a clock set back.
  std::vector<FullDeviceSession> silent;
};
LiveHelpers read_live_helpers(const std::filesystem::path& helper_folder, const std::filesystem::path& runtime_dir,
                              std::filesystem::file_time_type now, std::chrono::milliseconds fresh);

// How long ago the session's heartbeat was written, by the rule of heartbeat_stale: none without one or
// when dated more than kHeartbeatAheadAllowed ahead of `now`; zero when dated less far ahead.
std::optional<std::chrono::milliseconds> helper_heartbeat_age(const std::filesystem::path& helper_folder,
                                                              const std::string& id,
                                                              std::filesystem::file_time_type now);

// What shows that a helper session still runs, read at one moment: when its heartbeat was written and
// what it holds, and how far trace.log reaches.
struct LifeSigns {
  std::optional<std::filesystem::file_time_type> heartbeat_written;
  std::string heartbeat;
  std::uintmax_t trace_size = 0;
};
LifeSigns read_life_signs(const std::filesystem::path& helper_folder, const std::string& id);

// Whether the session's helper has begun: `session` names it, it left a trace line of its own (among
// the last lines of trace.log) or a marker.
bool helper_has_started(const std::filesystem::path& helper_folder, const std::string& id);

// Whether the session did anything after `before` was read: wrote its heartbeat again, traced a line of
// its own, or finished.
bool lived_since(const std::filesystem::path& helper_folder, const std::string& id, const LifeSigns& before);

// Waits for the session's marker of `kind` ("ready" or "done"), looking every `poll`. The session's
// error marker wins over it in every round: SystemProxy "full device mode: <its text>". After `limit`:
// SystemProxy "full device mode didn't start in time", also at once when `withdrawn` says so.
boost::asio::awaitable<Status> wait_session_file(runtime::Timers& timers, const std::filesystem::path& helper_folder,
                                                 std::string id, std::string kind, std::chrono::milliseconds limit,
                                                 std::chrono::milliseconds poll, std::function<bool()> withdrawn = {});

}  // namespace velmora::full_device
