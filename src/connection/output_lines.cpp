#include "connection/output_lines.hpp"

#include "xray/unicode_text.hpp"

namespace velmora {

std::string OutputLines::feed(std::string_view bytes) {
  pending_.append(bytes);
  std::size_t end = pending_.rfind('\n');
  if (end == std::string::npos) return {};
  std::string text = xray::utf8_lossy(std::string_view(pending_).substr(0, end + 1));
  pending_.erase(0, end + 1);
  return text;
}

std::string OutputLines::finish() {
  std::string text = xray::utf8_lossy(pending_);
  pending_.clear();
  return text;
}

std::vector<std::string_view> log_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    const char* ws = " \t\r\n\v\f";
    std::size_t first = line.find_first_not_of(ws);
    if (first == std::string_view::npos) continue;
    lines.push_back(line.substr(first, line.find_last_not_of(ws) - first + 1));
  }
  return lines;
}

void LineCapture::append(std::string_view text) {
  std::lock_guard lock(mutex_);
  for (std::string_view line : log_lines(text)) {
    if (lines_.size() >= limit) return;
    lines_.emplace_back(line);
  }
}

std::vector<std::string> LineCapture::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

}  // namespace velmora
