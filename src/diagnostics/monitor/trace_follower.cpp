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
  const std::uint64_t length =
      ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) ? static_cast<std::uint64_t>(info.st_size) : 0;
  std::uint64_t start = 0;
  if (offset_ && *offset_ <= length) {
    start = *offset_;
  } else if (length > kFirstLook) {
    // The byte before the window tells whether the window starts a line: read from there and drop
    // everything up to the first line feed.
    start = length - kFirstLook - 1;
    skipping_ = true;
  } else {
    skipping_ = false;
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

  // The rest of a line whose start was never read is dropped, over as many passes as it takes to end.
  std::size_t first = 0;
  if (skipping_) {
    const std::size_t feed = bytes.find('\n');
    if (feed == std::string::npos) {
      offset_ = start + got;
      return {};
    }
    skipping_ = false;
    first = feed + 1;
  }
  const std::size_t last_feed = bytes.rfind('\n');
  if (last_feed == std::string::npos || last_feed < first) {
    // A line longer than a whole pass would otherwise be read again for ever: it is dropped.
    if (first == 0 && got == kMostPerPass) {
      offset_ = start + got;
      skipping_ = true;
    } else {
      offset_ = start + first;
    }
    return {};
  }
  offset_ = start + last_feed + 1;
  std::vector<LogEntry> entries;
  std::string_view complete(bytes.data() + first, last_feed + 1 - first);
  while (!complete.empty()) {
    const std::size_t feed = complete.find('\n');
    const std::string_view line = trim_ascii_space(complete.substr(0, feed));
    complete.remove_prefix(feed + 1);
    if (line.empty()) continue;
    if (auto entry = trace_line_entry(line, now_ms)) entries.push_back(std::move(*entry));
  }
  return entries;
}

}  // namespace velmora
