#pragma once
#include <cstddef>
#include <string_view>
#include <type_traits>
#include <vector>

// The four text patterns of redaction, as hand-written scanners that run in time linear in the text
// whatever it holds. Each finds the same matches, in the same order, as a backtracking engine with
// Unicode classes would for
//   uuid  (?i)\b[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\b
//   ipv6  (?i)\b(?:[0-9a-f]{0,4}:){2,7}[0-9a-f]{0,4}\b
//   ipv4  \b\d{1,3}(?:\.\d{1,3}){3}\b
//   host  (?i)\b(?:[a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?\.)+[a-z][a-z0-9-]{1,62}\b
// searching left to right, each search resuming where the previous match ended (\w, \d and \b are
// Unicode-aware; (?i) folds the long s and the Kelvin sign into s and k).
namespace velmora::redaction {

struct Span {
  std::size_t begin;
  std::size_t end;
  bool operator==(const Span&) const = default;
};

// Takes each match as it is found, so a pass over a large text never holds a list of them (a text of
// dotted digits holds one match every few bytes, and growing that list cost more than the search).
// Refers to the callable it was made from, which must outlive it. Once it has handed a match over, a
// scanner reads nothing more than one character (4 bytes) before the match's end: a pass may write
// over the text behind that (`Rewrite`).
class SpanSink {
 public:
  template <class F>
  requires(!std::is_same_v<F, SpanSink>) SpanSink(F& take)
      : take_(&take), call_([](void* f, Span s) { (*static_cast<F*>(f))(s); }) {}
  void operator()(Span s) const { call_(take_, s); }

 private:
  void* take_;
  void (*call_)(void*, Span);
};

void each_uuid(std::string_view text, SpanSink found);
void each_ipv6_like(std::string_view text, SpanSink found);
void each_ipv4_like(std::string_view text, SpanSink found);
void each_host_name(std::string_view text, SpanSink found);

std::vector<Span> find_uuids(std::string_view text);
std::vector<Span> find_ipv6_like(std::string_view text);
std::vector<Span> find_ipv4_like(std::string_view text);
std::vector<Span> find_host_names(std::string_view text);

}  // namespace velmora::redaction
