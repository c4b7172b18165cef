#include "diagnostics/redaction/patterns.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "diagnostics/redaction/text_classes.hpp"

namespace velmora::redaction {
namespace {

constexpr std::size_t npos = std::string_view::npos;

// The first `c` at or after `from`. Anchors are often close together (a text of dotted digits has one
// every other byte): the next few bytes are looked at before memchr is called.
[[gnu::always_inline]] inline std::size_t find_byte(std::string_view text, char c, std::size_t from) {
  constexpr std::size_t kNear = 16;
  for (const std::size_t near_end = std::min(text.size(), from + kNear); from < near_end; ++from)
    if (text[from] == c) return from;
  const void* hit = std::memchr(text.data() + from, c, text.size() - from);
  return hit == nullptr ? npos : static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
}

// The same search where every match holds the byte `anchor` at most `reach` bytes after its start:
// only the positions just before each anchor are tried, in order, each once.
// `starts(c)` is false for a first character that `match_at` refuses whatever comes before it, so the
// character before is read only where it counts.
template <class Starts, class MatchAt>
void scan_anchored(std::string_view text, char anchor, std::size_t reach, SpanSink found, Starts starts,
                   MatchAt&& match_at) {
  std::size_t next = 0;  // the first position not tried yet
  std::size_t from = 0;
  while (from < text.size()) {
    const std::size_t at = find_byte(text, anchor, from);
    if (at == npos) break;
    for (std::size_t s = std::max(next, at >= reach ? at - reach : 0); s <= at && s < text.size(); ++s) {
      if ((static_cast<unsigned char>(text[s]) & 0xC0) == 0x80) continue;  // inside a character
      const char32_t first = char_at(text, s).cp;
      const std::size_t end = starts(first) ? match_at(s, first, word_before(text, s)) : npos;
      if (end != npos) {
        found({s, end});
        s = end - 1;
        next = end;
      } else {
        next = s + 1;
      }
    }
    from = std::max(at + 1, next);
  }
}

// The ASCII characters as host names see them.
// Ordered so that a label character or a point is `kHyphen` or above, below `kNotAscii`.
constexpr unsigned char kOther = 0, kWordOnly = 1, kHyphen = 2, kPoint = 3, kAlnum = 4, kNotAscii = 5;
constexpr std::array<unsigned char, 128> kHostClass = [] {
  std::array<unsigned char, 128> table{};
  table.fill(kOther);
  for (int c = 0; c < 128; ++c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      table[c] = kAlnum;
    } else if (c == '-') {
      table[c] = kHyphen;
    } else if (c == '.') {
      table[c] = kPoint;
    } else if (c == '_') {
      table[c] = kWordOnly;
    }
  }
  return table;
}();

bool byte_is(std::string_view t, std::size_t pos, char c) { return pos < t.size() && t[pos] == c; }

// Hex digits (all ASCII) from `pos`, counting at most `limit`.
std::size_t hex_run(std::string_view t, std::size_t pos, std::size_t limit) {
  std::size_t n = 0;
  while (n < limit && pos + n < t.size() && is_hex(static_cast<unsigned char>(t[pos + n]))) ++n;
  return n;
}

std::size_t uuid_at(std::string_view t, std::size_t s, char32_t first, bool prev_word) {
  if (prev_word || !is_hex(first)) return npos;
  constexpr std::array<std::size_t, 5> groups{8, 4, 4, 4, 12};
  std::size_t p = s;
  for (std::size_t g = 0; g < groups.size(); ++g) {
    if (g > 0 && !byte_is(t, p++, '-')) return npos;
    if (hex_run(t, p, groups[g]) != groups[g]) return npos;
    p += groups[g];
  }
  return word_at(t, p) ? npos : p;
}

// Each group "hex{0,4}:" can match in one way only (its hex digits must reach the colon), so the
// groups from `s` form one chain; backtracking then tries the most groups first and, for each count,
// the longest tail first.
std::size_t ipv6_at(std::string_view t, std::size_t s, char32_t first, bool prev_word) {
  if (is_hex(first) ? prev_word : (first != ':' || !prev_word)) return npos;
  std::array<std::size_t, 8> ends{s};
  std::size_t groups = 0;
  while (groups < 7) {
    const std::size_t p = ends[groups];
    const std::size_t k = hex_run(t, p, 5);
    if (k > 4 || !byte_is(t, p + k, ':')) break;
    ends[++groups] = p + k + 1;
  }
  for (std::size_t n = groups; n >= 2; --n) {
    const std::size_t q = ends[n];
    for (std::size_t j = hex_run(t, q, 4) + 1; j-- > 0;)
      if (is_boundary(t, q + j)) return q + j;
  }
  return npos;
}

// The digit groups can match in one way only: each run must reach its point, and the last must end
// before a character that is not a word character (a shorter run would end before a digit).
std::size_t ipv4_at(std::string_view t, std::size_t s, char32_t first, bool prev_word) {
  if (prev_word || !is_digit(first)) return npos;
  std::size_t p = s;
  for (int g = 0; g < 4; ++g) {
    if (g > 0 && !byte_is(t, p++, '.')) return npos;
    int digits = 0;
    while (p < t.size() && digits < 4) {
      const Char c = char_at(t, p);
      if (!is_digit(c.cp)) break;
      p += c.len;
      ++digits;
    }
    if (digits == 0 || digits > 3) return npos;
  }
  return word_at(t, p) ? npos : p;
}

// Host names: one or more "label." then a top-level label. A label followed by a point can match in
// one way only (its characters must reach the point), so from any position the labels form one
// chain. Backtracking tries the longest chain first, so the rest of a match from the start of a label
// is: the rest from the next label when that succeeds, else the top-level label here. The chain last
// built is kept; the labels of later starts fall in that chain or after it, so every position is
// looked at a bounded number of times.
class HostScanner {
 public:
  explicit HostScanner(std::string_view t) : t_(t) {}

  std::size_t match_at(std::size_t s, char32_t first, bool prev_word) {
    if (prev_word || !is_alnum(first)) return npos;
    // Starts inside one long run of label characters (after each hyphen) share its end: far from it,
    // no label can reach the point, whatever the characters' sizes.
    if (s >= run_end_) run_end_ = label_run_end(s);
    if (run_end_ - s > 3 * kMaxLabel) return npos;
    const std::size_t after = label_end(s);
    return after == npos ? npos : rest_end(after);
  }

 private:
  static constexpr std::size_t kMaxLabel = 63;
  static constexpr std::size_t kMaxTopLevelTail = 62;

  std::size_t label_run_end(std::size_t p) const {
    while (p < t_.size()) {
      const Char c = char_at(t_, p);
      if (!is_label_char(c.cp)) break;
      p += c.len;
    }
    return p;
  }

  // The position after "label." from `p`, or npos.
  std::size_t label_end(std::size_t p) const {
    std::size_t length = 0;
    bool last_alnum = false;
    while (p < t_.size() && length <= kMaxLabel) {
      const Char c = char_at(t_, p);
      if (!is_label_char(c.cp)) break;
      if (length == 0 && c.cp == '-') return npos;
      last_alnum = c.cp != '-';
      p += c.len;
      ++length;
    }
    if (length == 0 || length > kMaxLabel || !last_alnum || !byte_is(t_, p, '.')) return npos;
    return p + 1;
  }

  // The end of "[a-z][a-z0-9-]{1,62}\b" at `q`, longest first, or npos.
  std::size_t top_level_end(std::size_t q) const {
    if (q >= t_.size()) return npos;
    const Char c = char_at(t_, q);
    if (!is_letter(c.cp)) return npos;
    std::array<std::size_t, kMaxTopLevelTail + 1> ends;  // only the entries written below are read
    std::size_t p = q + c.len;
    std::size_t k = 0;
    while (k < kMaxTopLevelTail && p < t_.size()) {
      const Char d = char_at(t_, p);
      if (!is_label_char(d.cp)) break;
      p += d.len;
      ends[++k] = p;
    }
    for (; k >= 1; --k)
      if (is_boundary(t_, ends[k])) return ends[k];
    return npos;
  }

  // The rest from a chain position is the top-level label at the last position of the chain where
  // one matches, when that lies at or after it; so a chain needs only its bounds and that position.
  std::size_t rest_end(std::size_t q) {
    if (!(chain_first_ <= q && q <= chain_last_)) {
      chain_first_ = q;
      best_ = npos;
      for (std::size_t p = q; p != npos; p = label_end(p)) {
        chain_last_ = p;
        if (const std::size_t end = top_level_end(p); end != npos) {
          best_ = p;
          best_end_ = end;
        }
      }
    }
    return best_ != npos && q <= best_ ? best_end_ : npos;
  }

  std::string_view t_;
  std::size_t run_end_ = 0;
  std::size_t chain_first_ = npos;
  std::size_t chain_last_ = 0;
  std::size_t best_ = npos;
  std::size_t best_end_ = npos;
};

std::vector<Span> collect(std::string_view text, void (*each)(std::string_view, SpanSink)) {
  std::vector<Span> spans;
  auto take = [&spans](Span s) { spans.push_back(s); };
  each(text, take);
  return spans;
}

}  // namespace

// A UUID has its first hyphen 8 bytes in; an IPv6-like token a colon within its first 5 bytes; an
// IPv4-like token a point after its first 1 to 3 digits of at most 4 bytes each.
void each_uuid(std::string_view text, SpanSink found) {
  scan_anchored(
      text, '-', 8, found, [](char32_t c) { return is_hex(c); },
      [text](std::size_t s, char32_t c, bool w) { return uuid_at(text, s, c, w); });
}

void each_ipv6_like(std::string_view text, SpanSink found) {
  scan_anchored(
      text, ':', 4, found, [](char32_t c) { return is_hex(c) || c == ':'; },
      [text](std::size_t s, char32_t c, bool w) { return ipv6_at(text, s, c, w); });
}

void each_ipv4_like(std::string_view text, SpanSink found) {
  scan_anchored(
      text, '.', 12, found, [](char32_t c) { return is_digit(c); },
      [text](std::size_t s, char32_t c, bool w) { return ipv4_at(text, s, c, w); });
}

// The first point at or after `from` that a top-level label can follow (a letter, then a label
// character), or npos; a character beyond ASCII after it may be either.
std::size_t next_top_level_point(std::string_view text, std::size_t from) {
  const auto letter_or_more = [&text](std::size_t p) {
    const auto b = static_cast<unsigned char>(text[p]);
    return b >= 0x80 || (kHostClass[b] == kAlnum && !(b >= '0' && b <= '9'));
  };
  const auto label_or_more = [&text](std::size_t p) {
    const auto b = static_cast<unsigned char>(text[p]);
    return b >= 0x80 || kHostClass[b] == kAlnum || kHostClass[b] == kHyphen;
  };
  for (std::size_t p = find_byte(text, '.', from); p != npos; p = find_byte(text, '.', p + 1)) {
    if (p + 2 >= text.size()) return npos;
    if (letter_or_more(p + 1) && label_or_more(p + 2)) return p;
  }
  return npos;
}

// Tries every character in turn, as `scan_anchored` would with no anchor; a match is kept and the
// search goes on at its end. ASCII is sorted by a table. A character that cannot start a host name
// (not a letter or digit, or after a word character) is passed over. So is the rest of a stretch of
// ASCII label characters and points from where no point follows that is followed in turn by a letter
// and a label character: a match needs such a point for its top-level label, after its start and
// within the stretch (the stretch is read once, however many starts it holds). Where no such point
// follows at all, nothing more is read.
void each_host_name(std::string_view text, SpanSink found) {
  HostScanner scanner(text);
  const auto ascii_class = [&text](std::size_t p) {
    const auto b = static_cast<unsigned char>(text[p]);
    return b < 0x80 ? kHostClass[b] : kNotAscii;
  };
  std::size_t stretch_end = 0;        // the end of the stretch last read
  bool stretch_is_ascii = false;      // whether it ends at an ASCII character or the end of the text
  std::size_t last_top_level = npos;  // its last point before a possible top-level label
  std::size_t point = npos;           // the next point that can come before a top-level label, once found
  std::size_t pos = 0;
  bool prev_word = false;
  while (pos < text.size()) {
    if (point == npos || pos > point) {
      point = next_top_level_point(text, pos);
      if (point == npos) return;
      // A start before the stretch that holds that point cannot reach it: go to the stretch.
      std::size_t stretch = point;
      while (stretch > pos && ascii_class(stretch - 1) >= kHyphen && ascii_class(stretch - 1) != kNotAscii) --stretch;
      if (stretch > pos && ascii_class(stretch - 1) != kNotAscii) {
        prev_word = ascii_class(stretch - 1) == kWordOnly;
        pos = stretch;
      }
    }
    const unsigned char c = ascii_class(pos);
    if (c != kNotAscii && (c != kAlnum || prev_word)) {
      prev_word = c == kAlnum || c == kWordOnly;
      ++pos;
      continue;
    }
    if (c == kAlnum) {
      if (pos >= stretch_end) {
        last_top_level = npos;
        stretch_end = pos + 1;
        while (stretch_end < text.size() && ascii_class(stretch_end) >= kHyphen &&
               ascii_class(stretch_end) != kNotAscii) {
          if (text[stretch_end] == '.' && stretch_end + 2 < text.size() && ascii_class(stretch_end + 1) == kAlnum &&
              !is_digit(static_cast<unsigned char>(text[stretch_end + 1])) &&
              (ascii_class(stretch_end + 2) == kAlnum || ascii_class(stretch_end + 2) == kHyphen))
            last_top_level = stretch_end;
          ++stretch_end;
        }
        stretch_is_ascii = stretch_end == text.size() || ascii_class(stretch_end) != kNotAscii;
      }
      if (stretch_is_ascii && (last_top_level == npos || last_top_level <= pos)) {
        prev_word = ascii_class(stretch_end - 1) == kAlnum;
        pos = stretch_end;
        continue;
      }
    }
    const Char ch = char_at(text, pos);
    const std::size_t end = scanner.match_at(pos, ch.cp, prev_word);
    if (end != npos) {
      found({pos, end});
      prev_word = word_before(text, end);
      pos = end;
    } else {
      prev_word = is_word(ch.cp);
      pos += ch.len;
    }
  }
}

std::vector<Span> find_uuids(std::string_view text) { return collect(text, each_uuid); }
std::vector<Span> find_ipv6_like(std::string_view text) { return collect(text, each_ipv6_like); }
std::vector<Span> find_ipv4_like(std::string_view text) { return collect(text, each_ipv4_like); }
std::vector<Span> find_host_names(std::string_view text) { return collect(text, each_host_name); }

}  // namespace velmora::redaction
