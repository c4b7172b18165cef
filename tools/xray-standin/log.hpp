#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

namespace velmora::standin {

enum class Level { Debug, Info, Warning, Error, None };

// "debug", "info", "warning", "error", "none"; anything else is not a level.
std::optional<Level> parse_level(std::string_view word);

// Lines below this level are dropped. Until set, everything from Warning up is written.
void set_log_level(Level level);
bool log_enabled(Level level);

// "<date> <time> [<Level>] <message>" on standard output, one write per line so that a reader never sees
// two lines mixed.
void log(Level level, std::string_view message);
// The same with the connection's number right after the level: "[Info] [123] <message>".
void log_conn(Level level, std::uint64_t conn_id, std::string_view message);
// A line without the log form (banner, start failures, test lines).
void print_plain(std::string_view line);

// A number unique in this process for each connection or ping, the way the real core tags its lines.
std::uint64_t next_connection_id();

}  // namespace velmora::standin
