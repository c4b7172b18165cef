/*
 * Reads the marker files a full device helper leaves in its folder and turns them into session
 * states for the client. Reads go through lstat, symlink_status, an open with O_NOFOLLOW and
 * O_NONBLOCK, or read_own_file with a per-kind byte bound. Per-session markers are named by
 * session_file_path. Heartbeats are judged by their modification time against a caller's `now`
 * built with marker_time, the `session` file by its first two words, and trace.log by lines
 * holding " <id> ". read_life_signs takes a snapshot that lived_since later compares against, and
 * wait_session_file polls these readers through runtime::Timers.
 */
#include "connection/full_device/helper_markers.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string_view>
#include <vector>

#include "connection/full_device/helper_files.hpp"
#include "util/own_file.hpp"
#include "util/text.hpp"
#include "util/unicode_text.hpp"

namespace velmora::full_device {
namespace fs = std::filesystem;

namespace {

// Large enough for any message the helper writes (an adapter failure quotes a few log lines); a
// larger file is not read at all.
constexpr std::size_t kErrorMarkerMaxBytes = std::size_t{8} << 20;
// "<id> <0|1>" and a line break.
constexpr std::size_t kSessionMarkerMaxBytes = 4096;
// A decimal counter and a line break.
constexpr std::size_t kHeartbeatMaxBytes = 4096;
// Of what trace.log gained during a wait, only this much of its end is looked at: a helper's own lines
// are a few dozen bytes, and a wait looks every few hundred milliseconds.
constexpr std::size_t kTraceLookedAt = 64 * 1024;

// Any failure of read_own_file becomes none, so callers treat an unreadable marker exactly like a
// missing one; the bound comes from the constants above, one per marker kind.
std::optional<std::string> read_marker(const fs::path& path, std::size_t max_bytes) {
  auto text = read_own_file(path, max_bytes);
  if (!text) return std::nullopt;
  return std::move(*text);
}

// When the file at the path (never a link's target) was last written.
std::optional<fs::file_time_type> written_at(const fs::path& path) {
  // lstat, not stat: a link named like a marker yields none instead of its target's time. The
  // seconds and nanoseconds of st_mtim are summed, cast to system_clock's tick and moved onto the
  // file clock by marker_time, so they compare with the `now` callers build the same way.
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  const auto since_epoch = std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec);
  return marker_time(std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(since_epoch)));
}

// The size of the regular file at the path (never a link's target); none when there is none.
std::optional<std::uintmax_t> size_of(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return static_cast<std::uintmax_t>(info.st_size);
}

// What the regular file at the path (never a link's target, never waited on) holds from `from` on, at
// most its last `max_bytes`; all of it, so bounded, when it is now shorter than `from` (written afresh).
std::string read_added(const fs::path& path, std::uintmax_t from, std::size_t max_bytes) {
  // O_NOFOLLOW refuses a link and O_NONBLOCK keeps a FIFO from blocking the open; fstat then
  // checks that the file actually opened is regular. Any failure gives an empty string.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return {};
  std::string added;
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    const auto size = static_cast<std::uintmax_t>(info.st_size);
    // A file now shorter than `from` was cut or written afresh, so reading restarts at its
    // beginning.
    if (from > size) from = 0;
    // The start is the later of `from` and the point max_bytes before the end. Example: size
    // 100000, from 10000, max 65536: start = max(10000, 34464) = 34464, and 65536 bytes are read.
    const std::uintmax_t start = std::max<std::uintmax_t>(from, size > max_bytes ? size - max_bytes : 0);
    added.resize(static_cast<std::size_t>(size - start));
    std::size_t got = 0;
    // pread at absolute offsets: a short read goes on, an error or end of file stops, and the
    // resize below keeps only what arrived, so a file shrinking mid-read gives a shorter result.
    while (got < added.size()) {
      const ssize_t n = ::pread(fd, added.data() + got, added.size() - got, static_cast<off_t>(start + got));
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    added.resize(got);
  }
  ::close(fd);
  return added;
}

// Twelve lower-case hexadecimal characters; read_live_helpers skips heartbeat files with any other
// suffix.
bool is_session_id(std::string_view text) { return text.size() == 12 && is_lower_hex(text); }

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// The first two words of the text, separated by ASCII white space.
std::vector<std::string_view> leading_words(std::string_view text) {
  // At most two words are collected; an empty or all-space text gives none, and a third word is
  // never scanned. Example: "  ab12 1" and a line break give "ab12" and "1".
  std::vector<std::string_view> words;
  std::size_t at = 0;
  while (words.size() < 2) {
    while (at < text.size() && is_ascii_space(text[at])) ++at;
    if (at == text.size()) break;
    const std::size_t begin = at;
    while (at < text.size() && !is_ascii_space(text[at])) ++at;
    words.push_back(text.substr(begin, at - begin));
  }
  return words;
}

// A text within the bound is kept whole; a longer one is cut by utf8_cut and gets an ellipsis,
// three bytes in UTF-8, after it.
std::string cut_text(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  return std::string(utf8_cut(text, max_bytes)) + "…";
}

}  // namespace

// from_sys moves the calendar time onto file_time_type's clock and the cast fits its tick, so
// written_at's results and callers' `now` share one scale.
fs::file_time_type marker_time(std::chrono::system_clock::time_point calendar) {
  return std::chrono::time_point_cast<fs::file_time_type::duration>(fs::file_time_type::clock::from_sys(calendar));
}

// Only a second word of exactly "1" turns the kill switch on; "0", "true" or no second word leaves
// it off. The id is taken as it stands, unchecked.
std::optional<SessionMarker> read_session_marker(std::string_view text) {
  const auto words = leading_words(text);
  if (words.empty()) return std::nullopt;
  return SessionMarker{std::string(words[0]), words.size() > 1 && words[1] == "1"};
}

// Text that is not UTF-8 gives none, so the caller sees no error at all; a marker of only white
// space gives an empty string, which still counts as an error.
std::optional<std::string> helper_error_text(std::string_view marker) {
  if (!is_valid_utf8(marker)) return std::nullopt;
  return cut_text(trim_ascii_space(marker), kHelperErrorShown);
}

std::optional<std::string> read_helper_error(const fs::path& helper_folder, const std::string& id) {
  auto text = read_marker(session_file_path(helper_folder, "error", id), kErrorMarkerMaxBytes);
  if (!text) return std::nullopt;
  return helper_error_text(*text);
}

// symlink_status does not follow a link, so even a dangling link counts as present; a failed
// status reads as absent.
bool marker_present(const fs::path& helper_folder, const std::string& kind, const std::string& id) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(session_file_path(helper_folder, kind, id), ec));
}

// Example with a limit of 6000 ms: written 5 s ago is fresh, 6 s ago is stale; dated 10 s ahead is
// fresh, dated 20 s ahead is stale because it passes kHeartbeatAheadAllowed.
bool heartbeat_stale(const fs::path& helper_folder, const std::string& id, fs::file_time_type now,
                     std::chrono::milliseconds limit) {
  const auto written = written_at(session_file_path(helper_folder, "heartbeat", id));
  if (!written) return false;
  if (*written > now) return *written - now > kHeartbeatAheadAllowed;
  return now - *written >= limit;
}

std::optional<std::string> read_session_state(const fs::path& helper_folder, const std::string& id,
                                              fs::file_time_type now, std::chrono::milliseconds stale) {
  // The order decides the message: an error marker beats a done marker and both beat the heartbeat
  // check, so a helper that failed reports its own text.
  if (auto error = read_helper_error(helper_folder, id)) return error;
  if (marker_present(helper_folder, "done", id)) return "the full device session ended";
  if (heartbeat_stale(helper_folder, id, now, stale)) return "the full device session stopped responding";
  return std::nullopt;
}

std::optional<FullDeviceSession> read_helper_session(const fs::path& helper_folder, const fs::path& runtime_dir,
                                                     fs::file_time_type now, std::chrono::milliseconds fresh) {
  auto text = read_marker(helper_folder / "session", kSessionMarkerMaxBytes);
  if (!text) return std::nullopt;
  auto marker = read_session_marker(*text);
  if (!marker) return std::nullopt;
  // Unlike heartbeat_stale, which calls a missing heartbeat fresh, a session without one is
  // refused here; the done check then rules out a helper that finished but left its file behind.
  if (!written_at(session_file_path(helper_folder, "heartbeat", marker->id))) return std::nullopt;
  if (heartbeat_stale(helper_folder, marker->id, now, fresh)) return std::nullopt;
  if (marker_present(helper_folder, "done", marker->id)) return std::nullopt;
  return FullDeviceSession{marker->id, runtime_dir, marker->kill_switch};
}

LiveHelpers read_live_helpers(const fs::path& helper_folder, const fs::path& runtime_dir, fs::file_time_type now,
                              std::chrono::milliseconds fresh) {
  LiveHelpers live;
  // The named session is read first so the scan below can leave it out of the other lists.
  live.named = read_helper_session(helper_folder, runtime_dir, now, fresh);
  const std::string prefix = "heartbeat-";
  std::size_t read = 0;
  std::error_code ec;
  // A directory error ends the scan with what was gathered so far. Only regular heartbeat files
  // with a valid id count towards the bound, finished ones included.
  for (auto it = fs::directory_iterator(helper_folder, ec);
       !ec && it != fs::directory_iterator() && read < kLiveSessionsRead; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(prefix)) continue;
    const std::string id = name.substr(prefix.size());
    if (!is_session_id(id) || (live.named && live.named->session_id == id)) continue;
    // The helper writes its heartbeat as a plain file; anything else under that name (a FIFO, a folder,
    // a link) is no helper's, and never counts towards the bound.
    std::error_code kind;
    if (!fs::is_regular_file(it->symlink_status(kind))) continue;
    ++read;
    if (marker_present(helper_folder, "done", id)) continue;
    // A stale heartbeat puts the session among the silent, a fresh one among the unnamed; the kill
    // switch is false because only the `session` file records it.
    auto& list = heartbeat_stale(helper_folder, id, now, fresh) ? live.silent : live.unnamed;
    list.push_back(FullDeviceSession{id, runtime_dir, false});
  }
  return live;
}

std::optional<std::chrono::milliseconds> helper_heartbeat_age(const fs::path& helper_folder, const std::string& id,
                                                              fs::file_time_type now) {
  const auto written = written_at(session_file_path(helper_folder, "heartbeat", id));
  if (!written) return std::nullopt;
  if (*written > now) {
    if (*written - now > kHeartbeatAheadAllowed) return std::nullopt;
    return std::chrono::milliseconds::zero();
  }
  return std::chrono::duration_cast<std::chrono::milliseconds>(now - *written);
}

LifeSigns read_life_signs(const fs::path& helper_folder, const std::string& id) {
  LifeSigns signs;
  const fs::path heartbeat = session_file_path(helper_folder, "heartbeat", id);
  // A missing heartbeat leaves both heartbeat fields empty; a missing trace.log counts as size
  // zero, so lived_since sees any later trace.log as grown.
  signs.heartbeat_written = written_at(heartbeat);
  signs.heartbeat = read_marker(heartbeat, kHeartbeatMaxBytes).value_or("");
  signs.trace_size = size_of(helper_folder / "trace.log").value_or(0);
  return signs;
}

bool helper_has_started(const fs::path& helper_folder, const std::string& id) {
  // Any marker of the session, even its done or error marker, proves that the helper ran.
  for (const char* kind : {"heartbeat", "ready", "error", "done"})
    if (marker_present(helper_folder, kind, id)) return true;
  if (auto text = read_marker(helper_folder / "session", kSessionMarkerMaxBytes)) {
    auto marker = read_session_marker(*text);
    if (marker && marker->id == id) return true;
  }
  // "<date> <time> <id> <message>"
  return read_added(helper_folder / "trace.log", 0, kTraceLookedAt).find(" " + id + " ") != std::string::npos;
}

bool lived_since(const fs::path& helper_folder, const std::string& id, const LifeSigns& before) {
  if (marker_present(helper_folder, "done", id)) return true;
  const LifeSigns now = read_life_signs(helper_folder, id);
  // Either a new modification time or a new counter text counts, so a rewrite within one timestamp
  // tick is still seen through its changed counter.
  if (now.heartbeat_written && (now.heartbeat_written != before.heartbeat_written || now.heartbeat != before.heartbeat))
    return true;
  // Equal sizes count as nothing traced; otherwise only what was added since `before` is searched,
  // or the whole bounded file after it was written afresh.
  if (now.trace_size == before.trace_size) return false;
  // "<date> <time> <id> <message>"
  return read_added(helper_folder / "trace.log", before.trace_size, kTraceLookedAt).find(" " + id + " ") !=
         std::string::npos;
}

// id, kind and withdrawn are taken by value because the coroutine keeps them across suspensions.
// Each round reads the error marker before the wanted one, and only then the limit (from
// timers.now() at the first round) and `withdrawn`, so a marker already there wins even past the
// limit.
boost::asio::awaitable<Status> wait_session_file(runtime::Timers& timers, const fs::path& helper_folder, std::string id,
                                                 std::string kind, std::chrono::milliseconds limit,
                                                 std::chrono::milliseconds poll, std::function<bool()> withdrawn) {
  const auto start = timers.now();
  for (;;) {
    if (auto error = read_helper_error(helper_folder, id))
      co_return AppError::system_proxy("full device mode: " + *error);
    if (marker_present(helper_folder, kind, id)) co_return Status{};
    if (timers.now() - start > limit || (withdrawn && withdrawn()))
      co_return AppError::system_proxy("full device mode didn't start in time");
    co_await timers.sleep(poll);
  }
}

}  // namespace velmora::full_device
