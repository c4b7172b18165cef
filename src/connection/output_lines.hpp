#pragma once
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// Cuts a child's output into whole lines as it arrives in pieces, so that a line split between two
// reads, or a UTF-8 sequence split between them, is decoded whole. A line whose text (ill-formed bytes
// replaced) is longer than `line_limit` bytes keeps only its start (cut before a character that would
// cross the limit): such a line is of no use whole, and a child that never writes a line feed must not
// grow the held text without end.
class OutputLines {
 public:
  static constexpr std::size_t line_limit = 16 * 1024;

  // The text of the lines that `bytes` completes (each with its "\n"), ill-formed UTF-8 replaced by
  // U+FFFD; empty when no line was completed. Takes time in proportion to `bytes` alone.
  std::string feed(std::string_view bytes);
  // What is left once the output has ended: a last line without its line feed.
  std::string finish();

 private:
  // Adds a piece of the current line, up to the limit.
  void hold(std::string_view piece);
  // The current line's text, ill-formed UTF-8 replaced and cut to the limit; the next line starts.
  std::string take_line();

  std::string pending_;
  bool cut_ = false;  // the current line reached the limit; the rest of it is dropped
};

// The lines of a text as the log takes them: cut at "\n" (a "\r" before it dropped), trimmed of
// white space at both ends, empty lines skipped.
std::vector<std::string_view> log_lines(std::string_view text);

// The output lines of one core launch, kept for a caller that reports them (the network test).
class LineCapture {
 public:
  static constexpr std::size_t limit = 4000;

  // Appends the log lines of the text while fewer than `limit` are held; later lines are dropped.
  void append(std::string_view text);
  std::vector<std::string> lines() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace velmora
