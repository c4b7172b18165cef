/*
 * Builds the plain-text network report: a title line, the facts and checks, this computer's
 * settings, a block per route of core lines, other core lines, then a JSON data line. Every text
 * taken from the test passes through the filter before sizes are measured, so trimming is based on
 * the filtered text. The head and data line are fixed; fit_blocks trims only the route and general
 * blocks to keep the total within kReportLimit.
 */
#include "diagnostics/nettest/report_text.hpp"

#include <chrono>
#include <vector>

#include "diagnostics/nettest/report_blocks.hpp"
#include "diagnostics/nettest/reference_checks.hpp"
#include "util/unicode_text.hpp"

namespace velmora::nettest {
namespace {

const char* const kDot = " \u00b7 ";

// The search resumes after the inserted text, so a replacement that contains `from` is not
// replaced again; "A, port 443" becomes "A 443".
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

bool has_cdn(const std::string& label) { return label.find("CDN") != std::string::npos; }

// "<group> <furthest stage>" for each group of routes, in first-seen order.
std::string route_summary(const std::vector<RouteResult>& routes) {
  std::vector<std::pair<std::string, Stage>> groups;
  for (const RouteResult& route : routes) {
    // Every route whose label contains "CDN" falls into one group named "CDN"; other routes group
    // by their shortened label.
    const std::string name = has_cdn(route.route) ? "CDN" : replace_all(route.route, ", port ", " ");
    // Groups keep the order in which their first route appeared.
    auto it = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == name; });
    if (it == groups.end())
      groups.emplace_back(name, route.stage);
    else if (route.stage > it->second)
      it->second = route.stage;
  }
  std::string out;
  for (const auto& [name, stage] : groups) {
    if (!out.empty()) out += ", ";
    out += name + " " + std::string(stage_name(stage));
  }
  return out;
}

// The first `limit - 1` characters and "…" when the text has more than `limit` characters (UTF-8).
std::string cut_title(const std::string& title) {
  // With the limit of 240, a 241-character title becomes 239 characters and "…", 240 in all.
  if (utf8_length(title) <= kTitleLimit) return title;
  return std::string(utf8_prefix(title, kTitleLimit - 1)) + "\u2026";
}

std::string clock_text(const std::optional<std::int64_t>& offset) {
  if (!offset) return "unknown";
  if (*offset == 0) return "right";
  if (*offset > 0) return std::to_string(*offset) + " s behind";
  // Negating as -(offset + 1) + 1 in unsigned avoids overflow at the smallest int64; -5 gives 4 +
  // 1 = 5, "5 s ahead".
  const std::uint64_t ahead = static_cast<std::uint64_t>(-(*offset + 1)) + 1;
  return std::to_string(ahead) + " s ahead";
}

std::string joined(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (const std::string& item : items) {
    if (!out.empty()) out += separator;
    out += item;
  }
  return out;
}

// A missing kind becomes JSON null.
json kind_value(std::optional<FailKind> kind) {
  if (!kind) return nullptr;
  return std::string(fail_kind_name(*kind));
}

// The facts as compact JSON, keys in byte order at every level.
std::string data_json(const NetTestResult& result, const ReportFacts& facts) {
  // Keys are set in byte order here and in each check and route object; "v" marks the data layout.
  json data = json::object();
  data["app"] = facts.app_version;
  data["arch"] = facts.arch;
  json checks = json::array();
  for (const SiteCheck& check : result.checks)
    checks.push_back({{"kind", kind_value(check.kind)}, {"ms", check.ms}, {"name", check.name}, {"ok", check.ok}});
  data["checks"] = std::move(checks);
  json env = json::object();
  // A missing offset is written as null rather than left out, so the key set stays the same.
  env["clock_offset_s"] = result.env.clock_offset_s ? json(*result.env.clock_offset_s) : json(nullptr);
  env["ipv6"] = result.env.ipv6;
  env["link"] = result.env.link;
  env["other_vpns"] = result.env.other_vpns;
  env["proxy"] = result.env.proxy;
  data["env"] = std::move(env);
  data["lang"] = facts.language;
  data["os"] = facts.os;
  data["os_version"] = facts.os_version;
  data["outcome"] = std::string(outcome_name(result.outcome));
  data["probe"] = std::string(probe_state_name(result.probe));
  json routes = json::array();
  for (const RouteResult& route : result.routes)
    routes.push_back({{"kind", kind_value(route.kind)},
                      {"ms", route.ms},
                      {"name", route.route},
                      {"split", route.split},
                      {"stage", std::string(stage_name(route.stage))}});
  data["routes"] = std::move(routes);
  data["v"] = 1;
  data["xray"] = facts.xray_version;
  return dump_compact(data);
}

}  // namespace

std::string check_line(const SiteCheck& check) {
  const std::string ms = " (" + std::to_string(check.ms) + " ms)\n";
  if (check.ok) return check.name + ": reachable" + ms;
  // A failed check without a kind reads "failed".
  return check.name + ": not reachable, " + std::string(check.kind ? fail_kind_name(*check.kind) : "failed") + ms;
}

std::string utc_stamp(std::uint64_t at_ms) {
  using namespace std::chrono;
  // The time of day is what remains after the day: 86400123 ms gives 1970-01-02T00:00:00.123Z.
  const sys_time<milliseconds> at{milliseconds(at_ms)};
  const sys_days day = floor<days>(at);
  const year_month_day date{day};
  const hh_mm_ss<milliseconds> time{at - day};
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02ld:%02ld:%02ld.%03ldZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<long>(time.hours().count()), static_cast<long>(time.minutes().count()),
                static_cast<long>(time.seconds().count()), static_cast<long>(time.subseconds().count()));
  return text;
}

std::string build_network_report(const NetTestResult& result, const ReportFacts& facts, const ReportFilter& filter) {
  std::string title = "velmora network test: " + std::string(outcome_name(result.outcome)) + kDot + facts.os;
  if (!result.routes.empty()) title += kDot + route_summary(result.routes);

  std::string rest = "app " + facts.app_version + kDot + facts.os_version + " " + facts.arch + kDot + "xray " +
                     (facts.xray_version.empty() ? "?" : facts.xray_version) + kDot + "language " + facts.language +
                     "\n" + "test account: " + std::string(probe_state_name(result.probe)) + kDot +
                     utc_stamp(result.at_ms) + "\n";
  // The checks section appears only when there are checks, and then names port 80 as not checked
  // when no check carries its name.
  if (!result.checks.empty()) {
    rest += "== Checks ==\n";
    for (const SiteCheck& check : result.checks) rest += check_line(check);
    // Without a server there was nothing to check on port 80; that is not a failure of the network.
    const bool port_80_checked = std::any_of(result.checks.begin(), result.checks.end(),
                                             [](const SiteCheck& c) { return c.name == kPort80CheckName; });
    if (!port_80_checked) rest += std::string(kPort80CheckName) + ": not checked\n";
  }
  rest += "== This computer ==\n";
  rest += "clock: " + clock_text(result.env.clock_offset_s) + "\n";
  rest += "connection: " + (result.env.link.empty() ? std::string("unknown") : result.env.link) + "\n";
  rest += std::string("IPv6: ") + (result.env.ipv6 ? "works" : "no") + "\n";
  rest += "system proxy: " + (result.env.proxy.empty() ? std::string("off") : result.env.proxy) + "\n";
  rest += "other VPNs: " + (result.env.other_vpns.empty() ? std::string("none") : joined(result.env.other_vpns, ", ")) +
          "\n";
  // The title is cut once it is filtered: a hidden name may be shorter or longer than the name.
  const std::string head = cut_title(filter(title)) + "\n" + filter(rest);
  // The JSON passes through the filter too, so the same names are hidden inside it.
  const std::string data_line = "data: " + filter(data_json(result, facts)) + "\n";

  std::vector<ReportBlock> blocks;
  for (const RouteResult& route : result.routes) {
    ReportBlock block;
    // Route headings are filtered like the lines, since they carry the route label.
    std::string heading =
        "== " + route.route + (route.split ? ", split hello" : "") + ": " + std::string(stage_name(route.stage));
    if (route.kind) heading += " (" + std::string(fail_kind_name(*route.kind)) + ")";
    heading += " in " + std::to_string(route.ms) + " ms ==";
    block.title = filter(heading);
    for (const std::string& line : route.log) block.lines.push_back(filter(line));
    blocks.push_back(std::move(block));
  }
  if (!result.general.empty()) {
    ReportBlock block;
    block.title = "== Other Xray lines ==";
    for (const std::string& line : result.general) block.lines.push_back(filter(line));
    blocks.push_back(std::move(block));
  }
  // The head and data line count as fixed, so the blocks get only what is left of kReportLimit;
  // the data line always comes last.
  return head + fit_blocks(std::move(blocks), head.size() + data_line.size(), kReportLimit) + data_line;
}

}  // namespace velmora::nettest
