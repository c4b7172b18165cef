#include "connection/full_device/helper_markers.hpp"

#include <fstream>
#include <sstream>

#include "connection/full_device/helper_files.hpp"
#include "util/text.hpp"

namespace velmora::full_device {
namespace fs = std::filesystem;

namespace {

bool is_utf8(const std::string& text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || i + length > text.size()) return false;
    char32_t cp = length == 1 ? lead : lead & (0xFF >> (length + 1));
    for (std::size_t k = 1; k < length; ++k) {
      const auto c = static_cast<unsigned char>(text[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3F);
    }
    static constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < smallest[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

std::optional<std::string> read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return text.str();
}

}  // namespace

std::optional<SessionMarker> read_session_marker(const std::string& text) {
  std::istringstream words(text);
  SessionMarker marker;
  std::string kill;
  if (!(words >> marker.id)) return std::nullopt;
  words >> kill;
  marker.kill_switch = kill == "1";
  return marker;
}

std::optional<std::string> helper_error_text(const std::string& marker) {
  if (!is_utf8(marker)) return std::nullopt;
  return std::string(trim_ascii_space(marker));
}

std::optional<FullDeviceSession> read_helper_session(const fs::path& helper_folder, const fs::path& runtime_dir,
                                                     fs::file_time_type now, std::chrono::milliseconds fresh) {
  auto text = read_text(helper_folder / "session");
  if (!text) return std::nullopt;
  auto marker = read_session_marker(*text);
  if (!marker) return std::nullopt;
  std::error_code ec;
  const auto written = fs::last_write_time(session_file_path(helper_folder, "heartbeat", marker->id), ec);
  if (ec || written > now || now - written >= fresh) return std::nullopt;
  if (fs::exists(session_file_path(helper_folder, "done", marker->id), ec)) return std::nullopt;
  return FullDeviceSession{marker->id, runtime_dir, marker->kill_switch};
}

std::optional<std::chrono::milliseconds> helper_heartbeat_age(const fs::path& helper_folder, const std::string& id,
                                                              fs::file_time_type now) {
  std::error_code ec;
  const auto written = fs::last_write_time(session_file_path(helper_folder, "heartbeat", id), ec);
  if (ec || written > now) return std::nullopt;
  return std::chrono::duration_cast<std::chrono::milliseconds>(now - written);
}

boost::asio::awaitable<Status> wait_session_file(runtime::Timers& timers, const fs::path& helper_folder,
                                                 std::string id, std::string kind, std::chrono::milliseconds limit,
                                                 std::chrono::milliseconds poll, const std::atomic<bool>* withdrawn) {
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    if (auto error = read_text(session_file_path(helper_folder, "error", id))) {
      if (auto text = helper_error_text(*error)) co_return AppError::system_proxy("full device mode: " + *text);
    }
    std::error_code ec;
    if (fs::exists(session_file_path(helper_folder, kind, id), ec)) co_return Status{};
    if (std::chrono::steady_clock::now() - start > limit || (withdrawn && withdrawn->load()))
      co_return AppError::system_proxy("full device mode didn't start in time");
    co_await timers.sleep(poll);
  }
}

}  // namespace velmora::full_device
