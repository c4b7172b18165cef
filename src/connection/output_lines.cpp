/*
 * Splits a child's streamed output into length-bounded lines with ill-formed UTF-8 repaired, and
 * turns text into trimmed log lines for a capped capture guarded by a mutex. feed passes each
 * piece of a line to hold and each finished line to take_line, and pending_ and cut_ carry an
 * unfinished line from one call to the next.
 */
#include "connection/output_lines.hpp"

#include "util/unicode_text.hpp"

namespace velmora {

void OutputLines::hold(std::string_view piece) {
  if (cut_) return;
  const std::size_t room = line_limit - pending_.size();
  if (piece.size() <= room) {
    pending_.append(piece);
    return;
  }
  // One byte past the limit shows whether a character crosses it.
  pending_.append(piece.substr(0, room + 1));
  // With 2 bytes of room and a 3-byte character next, 3 bytes are appended; the cut at the limit
  // drops that whole character.
  pending_.resize(utf8_cut(pending_, line_limit).size());
  cut_ = true;
}

std::string OutputLines::take_line() {
  // Each bad byte becomes three: the limit holds for the text as it comes out, so the cut comes last.
  std::string line = utf8_lossy(pending_);
  if (line.size() > line_limit) line.resize(utf8_cut(line, line_limit).size());
  pending_.clear();
  cut_ = false;
  return line;
}

std::string OutputLines::feed(std::string_view bytes) {
  std::string complete;
  // Each pass ends one line, and bytes shrinks past its line feed, so the scan only moves forward.
  for (std::size_t end = bytes.find('\n'); end != std::string_view::npos; end = bytes.find('\n')) {
    hold(bytes.substr(0, end));
    complete += take_line();
    complete += '\n';
    bytes.remove_prefix(end + 1);
  }
  hold(bytes);
  return complete;
}

std::string OutputLines::finish() { return take_line(); }

std::vector<std::string_view> log_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    const char* ws = " \t\r\n\v\f";
    std::size_t first = line.find_first_not_of(ws);
    // A line made only of white space, such as a lone "\r", is skipped.
    if (first == std::string_view::npos) continue;
    lines.push_back(line.substr(first, line.find_last_not_of(ws) - first + 1));
  }
  return lines;
}

void LineCapture::append(std::string_view text) {
  std::lock_guard lock(mutex_);
  for (std::string_view line : log_lines(text)) {
    // Once the cap is reached, the rest of this text and all later text are dropped.
    if (lines_.size() >= limit) return;
    lines_.emplace_back(line);
  }
}

std::vector<std::string> LineCapture::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

}  // namespace velmora
