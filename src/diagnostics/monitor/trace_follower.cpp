#include "diagnostics/monitor/trace_follower.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <utility>

#include "util/text.hpp"
#include "util/unicode_text.hpp"

namespace velmora {
namespace {

constexpr std::uint64_t kFirstLook = 4096;
// A helper that wrote a flood since the last pass is caught up with over several passes.
constexpr std::uint64_t kMostPerPass = 256 * 1024;

bool contains_lowered(std::string_view text, std::string_view word) {
  return ascii_lower(text).find(word) != std::string::npos;
}

}  // namespace

std::optional<LogEntry> trace_line_entry(std::string_view line, std::uint64_t now_ms) {
  std::size_t pos = 0;
  for (int spaces = 0; spaces < 3; ++spaces) {
    pos = line.find(' ', pos);
    if (pos == std::string_view::npos) return std::nullopt;
    ++pos;
  }
  std::string message = utf8_lossy(line.substr(pos));
  const bool warn = contains_lowered(message, "fail") || contains_lowered(message, "error");
  return LogEntry{now_ms, "session", warn ? "warn" : "info", std::move(message)};
}

std::vector<LogEntry> TraceFollower::pass(const std::filesystem::path& file, std::uint64_t now_ms) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return {};
  struct stat info {};
  const std::uint64_t length = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) ? static_cast<std::uint64_t>(info.st_size) : 0;
  std::uint64_t start = 0;
  bool drop_first = false;
  if (offset_ && *offset_ <= length) {
    start = *offset_;
  } else if (length > kFirstLook) {
    start = length - kFirstLook;
    drop_first = true;
  }
  std::string bytes(static_cast<std::size_t>(std::min(length - start, kMostPerPass)), '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::pread(fd, bytes.data() + got, bytes.size() - got, static_cast<off_t>(start + got));
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  bytes.resize(got);

  const std::size_t last_feed = bytes.rfind('\n');
  if (last_feed == std::string::npos) {
    // A line longer than a whole pass would otherwise be read again for ever: it is skipped.
    offset_ = got == kMostPerPass ? start + got : start;
    return {};
  }
  offset_ = start + last_feed + 1;
  std::vector<LogEntry> entries;
  std::string_view complete(bytes.data(), last_feed + 1);
  bool first = true;
  while (!complete.empty()) {
    const std::size_t feed = complete.find('\n');
    std::string_view line = complete.substr(0, feed);
    complete.remove_prefix(feed + 1);
    if (std::exchange(first, false) && drop_first) continue;
    line = trim_ascii_space(line);
    if (line.empty()) continue;
    if (auto entry = trace_line_entry(line, now_ms)) entries.push_back(std::move(*entry));
  }
  return entries;
}

}  // namespace velmora
