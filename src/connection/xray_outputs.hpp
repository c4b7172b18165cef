#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/strict_json.hpp"

// What the client reads of the core's own outputs: its metrics document (/debug/vars) and its
// log lines.
namespace velmora {

// The metrics document in a body the metrics listener served, read strictly (`parse_strict_json`): a
// body nested deeper than `max_json_depth` is refused as soon as that depth is reached, before the
// rest is read. None when the body is not such a document. Every reader of the metrics goes through it.
std::optional<json> parse_xray_metrics(std::string_view body);

// The sum of one counter ("downlink" or "uplink") over the proxy outbounds of a metrics document:
// every member of "stats"/"outbound" whose tag is at least 5 bytes and begins with "proxy". A value
// that is not a non-negative integer counts 0; so does a document without those objects.
std::uint64_t xray_stat(const json& metrics, std::string_view counter);

// "memstats"/"Alloc" of a metrics document: the bytes the core has allocated.
std::optional<std::uint64_t> xray_memory(const json& metrics);

// The version in the core's start message ("core: Xray 26.1.31 started" gives "26.1.31"): the text
// between "core: Xray " and " started" of a message of at least 19 bytes.
std::optional<std::string> started_core_version(std::string_view message);

// The first "Xray " followed by digits.digits.digits in a line: the version it names.
std::optional<std::string> xray_version_in(std::string_view line);

}  // namespace velmora
