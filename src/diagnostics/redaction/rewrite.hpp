#pragma once
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

#include "diagnostics/redaction/patterns.hpp"

namespace velmora::redaction {

// How a pass can change the length of the text: the fewest bytes a match has and the most a marker has.
struct PassShape {
  std::size_t min_match;
  std::size_t max_marker;
};

// A text that redaction passes rewrite one after another. It stays the caller's text until a pass
// changes it, and a pass that changes nothing copies nothing. A pass whose markers are shorter than
// its matches writes over the text it reads (the scanners never read more than `kLookBack` bytes
// before the end of the last match they handed over, and each match is written only when the next
// arrives); any other pass writes into the second of two buffers, and the two take turns. So a text
// is copied into fresh memory at most twice, however many passes change it: for a large text, the
// page faults of fresh memory cost more than the scans.
class Rewrite {
 public:
  static constexpr std::size_t kLookBack = 4;  // the longest UTF-8 character

  // `room`: the length the text may reach over the passes to come, reserved for each buffer at its
  // first use (a pass that needs more reserves more).
  Rewrite(std::string_view input, std::size_t room) : text_(input), room_(room) {}

  std::string_view text() const { return text_; }

  // Runs `each(text, sink)` and puts `replace(match)` in place of each match: the match itself (or an
  // equal text) keeps it, anything else is a marker that must outlive the pass and not lie in the text.
  template <class Each, class Replace>
  void pass(PassShape shape, Each&& each, Replace&& replace);

  // The text after every pass; the input is copied only when no pass changed it.
  std::string result() &&;

 private:
  // Makes room for `capacity` bytes in `buffer`, which holds nothing the passes still need, of which
  // about `expected` will be written.
  static void reserve(std::string& buffer, std::size_t capacity, std::size_t expected);

  std::string_view text_;
  std::size_t room_;
  std::string buffers_[2];
  int current_ = -1;  // the buffer `text_` lies in, or -1: the input
};

template <class Each, class Replace>
void Rewrite::pass(PassShape shape, Each&& each, Replace&& replace) {
  const bool in_place = current_ >= 0 && shape.max_marker < shape.min_match && shape.min_match >= kLookBack;
  std::string& target = buffers_[in_place ? current_ : current_ == 0 ? 1 : 0];
  // Out of place the text is appended to `target`; in place it is moved down within it, up to `written`.
  std::size_t written = 0;
  std::size_t copied = 0;  // the text before this is written, or replaced
  bool changed = false;
  Span pending{};  // the match replaced last, not yet written
  std::string_view pending_marker;
  const auto put = [&](const char* from, std::size_t n) {
    if (in_place) {
      std::memmove(target.data() + written, from, n);
      written += n;
    } else {
      target.append(from, n);
    }
  };
  const auto write_pending = [&] {
    put(text_.data() + copied, pending.begin - copied);
    put(pending_marker.data(), pending_marker.size());
    copied = pending.end;
  };
  auto take = [&](Span s) {
    const std::string_view match = text_.substr(s.begin, s.end - s.begin);
    const std::string_view marker = replace(match);
    if ((marker.data() == match.data() && marker.size() == match.size()) || marker == match) return;
    if (changed) {
      write_pending();
    } else if (in_place) {
      written = copied = s.begin;  // the text before the first change is in its place already
    } else {
      const std::size_t growth = shape.max_marker > shape.min_match ? shape.max_marker - shape.min_match : 0;
      reserve(target, std::max(room_, text_.size() + text_.size() / shape.min_match * growth), text_.size());
    }
    changed = true;
    pending = s;
    pending_marker = marker;
  };
  each(text_, SpanSink(take));
  if (!changed) return;
  write_pending();
  put(text_.data() + copied, text_.size() - copied);
  if (in_place) {
    target.resize(written);
  } else {
    current_ = static_cast<int>(&target - buffers_);
  }
  text_ = target;
}

}  // namespace velmora::redaction
