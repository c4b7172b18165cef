/*
 * Formats log lines and writes them to standard output, filtered by one process-wide level.
 * parse_level turns a configuration word into a Level, and set_log_level stores it in g_level. log
 * and log_conn check log_enabled before building any text, and write_line sends each finished
 * line, newline included, in as many write calls as it takes.
 */
#include "log.hpp"

#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <random>
#include <string>

namespace velmora::standin {
namespace {

Level g_level = Level::Warning;

const char* level_word(Level level) {
  switch (level) {
    case Level::Debug:
      return "Debug";
    case Level::Info:
      return "Info";
    case Level::Warning:
      return "Warning";
    case Level::Error:
      return "Error";
    case Level::None:
      break;
  }
  return "None";
}

void write_line(std::string line) {
  line.push_back('\n');
  std::size_t done = 0;
  while (done < line.size()) {
    ssize_t n = ::write(STDOUT_FILENO, line.data() + done, line.size() - done);
    // A failed or zero-length write ends the line without a retry, and the rest of that line is
    // lost.
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

std::string timestamp() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  ::localtime_r(&now.tv_sec, &local);
  char text[96];
  // tv_nsec / 1000 gives microseconds, so 123456789 ns prints as ".123456".
  std::snprintf(text, sizeof text, "%04d/%02d/%02d %02d:%02d:%02d.%06ld", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, now.tv_nsec / 1000);
  return text;
}

}  // namespace

std::optional<Level> parse_level(std::string_view word) {
  if (word == "debug") return Level::Debug;
  if (word == "info") return Level::Info;
  if (word == "warning") return Level::Warning;
  if (word == "error") return Level::Error;
  if (word == "none") return Level::None;
  return std::nullopt;
}

void set_log_level(Level level) { g_level = level; }

// None is never written, whatever the threshold. The enum order is Debug < Info < Warning < Error,
// so with g_level at Warning an Error line passes and an Info line does not.
bool log_enabled(Level level) { return level != Level::None && g_level != Level::None && level >= g_level; }

void log(Level level, std::string_view message) {
  if (!log_enabled(level)) return;
  write_line(timestamp() + " [" + level_word(level) + "] " + std::string(message));
}

void log_conn(Level level, std::uint64_t conn_id, std::string_view message) {
  if (!log_enabled(level)) return;
  // This check only saves building the prefixed text; log tests the level again.
  log(level, "[" + std::to_string(conn_id) + "] " + std::string(message));
}

void print_plain(std::string_view line) { write_line(std::string(line)); }

std::uint64_t next_connection_id() {
  // The real core's numbers are large; starting from a random base keeps them looking alike.
  static std::uint64_t next = 100000000 + std::random_device{}() % 800000000;
  return next++;
}

}  // namespace velmora::standin
