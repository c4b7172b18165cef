/*
 * Each check runs a network-test, trace or report-queue reader on the bytes, then writes the
 * result back in a canonical form or to disk and requires the same answer. The trace and report
 * checks each keep one static temporary folder for the whole process and rewrite or remove files
 * in it on every call. check_trace_line drives one TraceFollower through three passes over one
 * file, and each pass depends on what the earlier ones read.
 */
#pragma once
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "diagnostics/monitor/trace_follower.hpp"
#include "diagnostics/nettest/link_scan.hpp"
#include "diagnostics/nettest/results.hpp"
#include "diagnostics/nettest/service_probe.hpp"
#include "diagnostics/report/report_queue.hpp"
#include "fuzz/fixed_key.hpp"
#include "fuzz/require.hpp"
#include "support/temp_dir.hpp"
#include "util/atomic_file.hpp"
#include "util/text.hpp"
#include "util/unicode_text.hpp"

// What must hold for any answer the network test reads (the service probe's body, the adapter scan),
// any line of the helper's trace.log and any file name and file of the report queue. Shared by the
// fuzz targets and the unit test that replays their corpora.
namespace velmora::fuzz {

inline void check_probe_body(std::string_view body) {
  using nettest::ProbeState;
  const ProbeState state = nettest::probe_state_of(body);
  // Every state, Unknown included, must map to one of four names.
  const std::string name(nettest::probe_state_name(state));
  require(name == "ok" || name == "busy" || name == "off" || name == "unknown", "a probe state has a name");
  if (state == ProbeState::Unknown) return;
  require(nettest::probe_state_of(" \r\n" + std::string(body) + "\t\n") == state,
          "white space around JSON is not read");
  // E.g. a body read as busy must read the same from {"state":"busy"}.
  require(nettest::probe_state_of(R"({"state":")" + name + "\"}") == state, "a state written back reads the same");
  require(nettest::probe_state_of("[\"" + name + "\"]") == state, "the one-string array form reads the same");
}

inline void check_link_scan(std::string_view output) {
  const nettest::LinkScan scan = nettest::parse_link_scan(output);
  require(scan.link == "wifi" || scan.link == "ethernet" || scan.link == "cellular" || scan.link == "unknown",
          "the link is one of the known kinds");
  // Line feeds plus one, so an output with no line feed may still give one adapter.
  require(scan.up_adapters.size() <= static_cast<std::size_t>(std::count(output.begin(), output.end(), '\n')) + 1,
          "at most one adapter per line");
  // The canonical scan text: a MEDIA line with the kind, then one UP line per adapter.
  std::string again = "MEDIA " + scan.link + "\n";
  for (const std::string& adapter : scan.up_adapters) {
    require(adapter.find('\n') == std::string::npos && trim_ascii_space(adapter) == adapter,
            "an adapter is one trimmed line");
    const auto family = nettest::vpn_family(adapter);
    require(!family || *family == "wireguard" || *family == "tap" || *family == "tun" || *family == "other",
            "a VPN family is one of the known ones");
    again += "UP " + adapter + "\n";
  }
  require(nettest::parse_link_scan(again) == scan, "a scan written back reads the same");
}

// The text as one trace line, then as the whole trace.log.
inline void check_trace_line(std::string_view text) {
  const auto entry = trace_line_entry(text, 42);
  // An entry is read exactly when the text holds at least three spaces, wherever they are.
  require(entry.has_value() == (std::count(text.begin(), text.end(), ' ') >= 3), "a line needs three spaces");
  if (entry) {
    require(entry->src == "session" && entry->at == 42, "an entry is the helper's, at the given time");
    require(entry->level == "info" || entry->level == "warn", "an entry is info or warn");
    require(is_valid_utf8(entry->msg), "a message is UTF-8");
    require(!is_valid_utf8(text) || text.ends_with(entry->msg), "a UTF-8 line keeps its message as written");
  }

  static const test::TempDir folder;
  const std::filesystem::path file = folder.path() / "trace.log";
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
  TraceFollower follower;
  const auto first = follower.pass(file, 42);
  require(first.size() <= static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')),
          "only complete lines give entries");
  for (const LogEntry& e : first) require(is_valid_utf8(e.msg), "a followed message is UTF-8");
  // With nothing new, a second pass must give nothing, so the follower must keep its read position
  // between passes.
  require(follower.pass(file, 43).empty(), "a pass never gives a line twice");
  // Ending the last line with a line feed lets the third pass read it.
  std::ofstream(file, std::ios::binary | std::ios::app) << "\n";
  // The first pass looks at the last 4096 bytes only: a last line that started before them was cut.
  const std::size_t last_feed = text.rfind('\n');
  const std::size_t last_start = last_feed == std::string_view::npos ? 0 : last_feed + 1;
  // E.g. 5000 bytes with the last line feed at 900 gives last_start 901, below 904, so that line
  // was cut.
  const bool whole = text.size() <= 4096 || last_start >= text.size() - 4096;
  const std::string_view last = trim_ascii_space(text.substr(last_start));
  // The third pass must give one entry only if that last line was whole, not blank after trimming
  // and readable alone.
  const bool expected = whole && !last.empty() && trace_line_entry(last, 44).has_value();
  require(follower.pass(file, 44).size() == (expected ? 1u : 0u),
          "a finished last line is an entry exactly when the first look held all of it");
}

// The input is a file name of the queue, then after a NUL byte a report's text.
inline void check_report_queue(std::string_view input) {
  const auto [name, text] = cut_at_nul(input);
  const auto stamp = pending_report_stamp(name);
  if (stamp) {
    require(name.size() > 4 && name.ends_with(".txt"), "a queued name ends in .txt");
    require(std::isdigit(static_cast<unsigned char>(name.front())) || name.starts_with('+'), "a stamp leads the name");
  }

  static const test::TempDir folder;
  // Only a name that is a single new file name in the folder is created: no slash, not empty, not
  // . or ..
  const bool one_segment =
      !name.empty() && name.size() <= 255 && name != "." && name != ".." && name.find('/') == std::string_view::npos;
  if (one_segment) {
    const std::filesystem::path names = folder.path() / "names";
    std::filesystem::create_directories(names);
    std::ofstream(names / std::string(name)) << "report";
    const auto listed = pending_report_files(names);
    // The listed name is compared with the lossy UTF-8 copy, so the expected stamp is read from
    // that copy too.
    const auto expected = pending_report_stamp(utf8_lossy(name));
    require(listed.size() == (expected ? 1u : 0u), "a file is listed exactly when its name reads");
    if (expected)
      require(listed[0].stamp == *expected && listed[0].name == utf8_lossy(name), "a listed file keeps its stamp");
    std::filesystem::remove_all(names);
  }

  if (text) {
    // A stamp read from the name doubles as the queue time; otherwise a fixed time is used.
    const std::uint64_t now = stamp.value_or(1'700'000'000'000);
    require(queue_report(folder.path(), *text, now), "a report is queued");
    const std::filesystem::path queue = folder.path() / kPendingReportsFolder;
    const auto listed = pending_report_files(queue);
    // Exactly one report must be listed, which relies on the queue being cleared at the end of
    // each call.
    require(listed.size() == 1 && listed[0].stamp == now, "a queued report is listed under its stamp");
    const auto bytes = read_file(listed[0].path);
    require(bytes.ok() && *bytes == *text, "a queued report keeps its bytes");
    std::filesystem::remove_all(queue);
  }
}

}  // namespace velmora::fuzz
