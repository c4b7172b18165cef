#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "log/log_entry.hpp"

namespace velmora {

// Turns the new lines of the full-device helper's trace.log into log entries with the source
// "session". The helper writes "<date> <time> <session id> <message>"; only the message is kept.
class TraceFollower {
 public:
  // One pass over the file: the complete lines written since the last pass (on the first pass, or
  // after the file was started afresh, those that lie wholly in its last 4096 bytes; a line cut by
  // that window is never taken, however many passes it takes to end). A missing or unreadable file
  // gives nothing and keeps the place. Bytes that are not UTF-8 are replaced, so they never hold the
  // follower up.
  std::vector<LogEntry> pass(const std::filesystem::path& file, std::uint64_t now_ms);

  // Troubleshooting mode went off: the next pass starts at the end of the file again.
  void forget() { offset_.reset(); }
  std::optional<std::uint64_t> offset() const { return offset_; }

 private:
  std::optional<std::uint64_t> offset_;
  // The bytes from the place on belong to a line whose start was not read.
  bool skipping_ = false;
};

// The entry of one trimmed trace line; none when it has fewer than three spaces or is empty.
std::optional<LogEntry> trace_line_entry(std::string_view line, std::uint64_t now_ms);

}  // namespace velmora
