/*
 * Each check parses arbitrary bytes with one of the client's readers, then writes the result back
 * or reads the same bytes another way and requires agreement. check_core_lines compares the line
 * splitter with a lossy UTF-8 copy of the output, then with the same output fed in pieces. It then
 * passes those lines to the log capture and classifier. The checks share no state.
 */
#pragma once
#include <algorithm>
#include <string>
#include <string_view>

#include "connection/full_device/helper_markers.hpp"
#include "connection/output_lines.hpp"
#include "connection/system_proxy.hpp"
#include "connection/xray_outputs.hpp"
#include "fuzz/require.hpp"
#include "log/log_entry.hpp"
#include "util/text.hpp"
#include "util/unicode_text.hpp"

// What must hold for any proxy backup the client finds and for anything the core prints or serves as
// its metrics. Shared by the fuzz targets and the unit test that replays their corpora.
namespace velmora::fuzz {

inline void check_proxy_backup(std::string_view text) {
  const auto snapshot = ProxySnapshot::parse(text);
  if (!snapshot) {
    require(!snapshot.error().empty(), "a refusal says why");
    return;
  }
  const auto again = ProxySnapshot::parse(snapshot->serialize());
  require(again.ok() && *again == *snapshot, "a backup reads back the same");
  // The client's own proxy address from default ports, which a restored system proxy must never
  // name.
  const std::string ours = xray::LocalPorts{}.proxy_address();
  const ProxySnapshot clean = sanitize_snapshot(*snapshot, ours);
  require(clean.proxy_server != ours, "a restore never points at the client");
  require(ProxySnapshot::parse(clean.serialize()).ok(), "a cleaned backup reads back");
}

// The output arrives in pieces of any size; the pieces are cut here by a rule taken from the bytes
// themselves, so every input also tries its own way of being split.
inline void check_core_lines(std::string_view output) {
  OutputLines whole_reader;
  // One feed of the whole output, then finish to flush a last line that has no line feed.
  std::string whole = whole_reader.feed(output);
  whole += whole_reader.finish();
  const std::string lossy = utf8_lossy(output);
  std::string_view expected = lossy, got = whole;
  // Walks expected and actual text line by line in step until both are used up.
  while (!expected.empty() || !got.empty()) {
    const std::string_view want = expected.substr(0, expected.find('\n'));
    const std::string_view line = got.substr(0, got.find('\n'));
    // A line within the limit must match exactly; a longer one may be cut but must keep a prefix
    // of the expected line.
    if (want.size() <= OutputLines::line_limit)
      require(line == want, "the lines are the output with bad bytes replaced");
    else
      require(line.size() <= OutputLines::line_limit && want.starts_with(line), "an overlong line keeps its start");
    // Both sides have a further line feed or neither does, so no line is added or lost.
    require((expected.size() > want.size()) == (got.size() > line.size()), "as many lines as the output has");
    // min keeps the removal in range on a last line with no line feed after it.
    expected.remove_prefix(std::min(expected.size(), want.size() + 1));
    got.remove_prefix(std::min(got.size(), line.size() + 1));
  }

  OutputLines pieces_reader;
  std::string pieces;
  // The step, 1 to 256, comes from the first byte; e.g. output starting with byte 0x03 is fed four
  // bytes at a time.
  std::size_t step = output.empty() ? 1 : static_cast<unsigned char>(output[0]) + 1;
  for (std::size_t at = 0; at < output.size(); at += step) pieces += pieces_reader.feed(output.substr(at, step));
  pieces += pieces_reader.finish();
  require(pieces == whole, "cutting the output into pieces changes nothing");

  LineCapture capture;
  capture.append(whole);
  require(capture.lines().size() <= LineCapture::limit, "the capture keeps at most its limit");
  for (std::string_view line : log_lines(whole)) {
    require(!line.empty() && line.find('\n') == std::string_view::npos, "a log line is one non-empty line");
    const LogEntry entry = classify_xray_line(line);
    // The message must be a suffix of its line: the classifier may strip a prefix but not rewrite
    // text.
    require(line.ends_with(entry.msg), "a log message is the end of its line");
    require(entry.level == "info" || entry.level == "debug" || entry.level == "warn" || entry.level == "error",
            "a known level");
    if (auto version = started_core_version(entry.msg))
      require(entry.msg == "core: Xray " + *version + " started", "the started version is the one in the line");
    if (auto version = xray_version_in(line))
      require(line.find("Xray " + *version) != std::string_view::npos, "a version comes from the line");
  }
}

inline void check_core_metrics(std::string_view text) {
  const auto metrics = parse_xray_metrics(text);
  if (!metrics) return;
  (void)xray_stat(*metrics, "downlink");
  (void)xray_stat(*metrics, "uplink");
  const auto memory = xray_memory(*metrics);
  if (memory) require(metrics->at("memstats").at("Alloc") == *memory, "the memory is the document's figure");
  // A document that is not an object or has no stats must count zero downlink.
  if (!metrics->is_object() || !metrics->contains("stats"))
    require(xray_stat(*metrics, "downlink") == 0, "no statistics count nothing");
}

// The same bytes as the helper's `session` file and as one of its error markers.
inline void check_helper_markers(std::string_view text) {
  const std::string bytes(text);
  // The six ASCII white space bytes; a session file made only of these has no id.
  const auto is_space = [](char c) { return std::string_view(" \t\n\v\f\r").find(c) != std::string_view::npos; };
  const auto marker = full_device::read_session_marker(bytes);
  require(marker.has_value() == !std::all_of(text.begin(), text.end(), is_space),
          "a session file with a word has an id");
  if (marker) {
    require(!marker->id.empty() && std::none_of(marker->id.begin(), marker->id.end(), is_space), "an id is one word");
    // Writes the id and a 1 or 0 flag back as a session line and requires the same marker.
    const auto again = full_device::read_session_marker(marker->id + (marker->kill_switch ? " 1\n" : " 0\n"));
    require(again && again->id == marker->id && again->kill_switch == marker->kill_switch,
            "a session file written back reads the same");
  }
  const auto error = full_device::helper_error_text(bytes);
  require(error.has_value() == is_valid_utf8(text), "an error marker is read exactly when it is UTF-8");
  // Only texts up to kHelperErrorShown in size are checked for trimming; longer ones are left
  // unchecked.
  if (error && error->size() <= full_device::kHelperErrorShown) {
    require(trim_ascii_space(*error) == *error, "an error text is trimmed");
    require(full_device::helper_error_text(" " + *error + "\r\n") == error, "white space around it is not read");
  }
}

}  // namespace velmora::fuzz
