/*
 * Answers the UI's polling views of the connection. traffic reads the core's metrics and turns the
 * change since the previous reading into rates; the previous reading is kept in
 * CoreManager::traffic_sample. connection_info copies what it needs from the session, or builds a
 * preview from the stored links and preferences when nothing is live. For a live hybrid route it
 * also updates the hybrid rail tracker. Both views use try_lock on the session slot and give a
 * reduced answer rather than waiting.
 */
#include "connection/connection_views.hpp"

#include <utility>

#include "account/credential_storage.hpp"
#include "connection/route_candidates.hpp"
#include "connection/services.hpp"
#include "connection/xray_outputs.hpp"
#include "platform/system_names.hpp"
#include "runtime/runtime.hpp"
#include "settings/current_settings.hpp"
#include "settings/prefs_json.hpp"
#include "xray/route_kind.hpp"
#include "xray/share_link.hpp"

namespace velmora {
namespace asio = boost::asio;

namespace {

// The growth threshold for switching rails, 32 KiB.
constexpr std::uint64_t kRailSwitchBytes = 32768;

// Walks stats.outbound.<tag>.downlink. A missing key, a non-object level or a value that is not an
// unsigned number at the end all give 0.
std::uint64_t outbound_downlink(const json& metrics, const char* tag) {
  const json* value = &metrics;
  for (const char* key : {"stats", "outbound", tag, "downlink"}) {
    if (!value->is_object()) return 0;
    auto it = value->find(key);
    if (it == value->end()) return 0;
    value = &*it;
  }
  return value->is_number_unsigned() ? value->get<std::uint64_t>() : 0;
}

// The order of the checks matters. A TLS link is "cdn" even on port 443, and a Hysteria link is
// classed by its obfs password before its port is looked at. Any other link on a port other than
// 443 or 8443 gets no code.
std::optional<std::string> kind_code(const xray::ShareLink& link) {
  if (link.is_tls()) return "cdn";
  if (const auto* hysteria = std::get_if<xray::HysteriaSecurity>(&link.security))
    return hysteria->obfs_password ? "stealthHy" : "hysteria";
  if (link.port == 443) return "reality443";
  if (link.port == 8443) return "xhttp8443";
  return std::nullopt;
}

// A failure to read the saved links gives an empty list, so the views still answer.
Links stored_links(const AppHandle& app) {
  auto links = services(app).credentials->saved_links();
  return links ? xray::parse_share_links(*links) : Links{};
}

// Codes are de-duplicated and keep the order of first appearance. "hybrid" and "chain" come after
// the per-link codes, and only when the links form such a pair.
ordered_json available_kinds(const Links& links) {
  ordered_json out = ordered_json::array();
  std::vector<std::string> seen;
  const auto add = [&](const std::string& code) {
    if (std::find(seen.begin(), seen.end(), code) != seen.end()) return;
    seen.push_back(code);
    out.push_back(code);
  };
  for (const auto& link : links) {
    if (auto code = kind_code(link)) add(*code);
  }
  if (hybrid_pair(links, std::nullopt)) add("hybrid");
  if (chain_pair(links)) add("chain");
  return out;
}

ordered_json text_or_null(const std::optional<std::string>& text) {
  return text ? ordered_json(*text) : ordered_json();
}

ordered_json running_prefs(const Prefs& p) {
  return ordered_json{{"tunMode", p.tunMode},
                      {"routeMode", to_json_name(p.routeMode)},
                      {"routeVia", to_json_name(p.routeVia)},
                      {"killSwitch", p.killSwitch},
                      {"blockAds", p.blockAds},
                      {"split", split_to_json(p.split)}};
}

// What a connect with these preferences would try first, condensed.
struct Preview {
  xray::RouteSummary summary;
  std::optional<std::string> server;
};

// Chain pairs are taken from all links, whatever the place; hybrid pairs and single routes only
// from links at the chosen place. In Speed mode with two or more candidates, all of them are kept,
// since they would be raced. Otherwise only the first of order_routes is kept, which weighs the
// last route used.
Preview preview_route(const Links& links, const Prefs& prefs, const std::optional<std::string>& last_route) {
  Links chosen;
  xray::PairKind pairing = xray::PairKind::Single;
  if (prefs.routeVia == RouteVia::Chain) {
    pairing = xray::PairKind::Chain;
    if (auto pair = chain_pair(links)) chosen = {pair->reality, pair->hysteria};
  } else if (prefs.routeVia == RouteVia::Hybrid) {
    pairing = xray::PairKind::Hybrid;
    if (auto pair = hybrid_pair(links_at_place(links, prefs.place), prefs.place))
      chosen = {pair->reality, pair->hysteria};
  } else {
    auto candidates = links_for_route_via(links_at_place(links, prefs.place), prefs.routeVia);
    if (prefs.routeMode == RouteMode::Speed && candidates.size() >= 2) {
      chosen = std::move(candidates);
    } else if (!candidates.empty()) {
      auto ordered = order_routes(candidates, last_route, prefs.place, std::nullopt);
      if (!ordered.empty()) chosen = {ordered.front().link};
    }
  }
  Preview preview;
  // When nothing matches, the default summary and no server are returned, which the output shows
  // as nulls.
  if (chosen.empty()) return preview;
  preview.summary = xray::route_summary(chosen, pairing);
  preview.server = xray::route_label(chosen.front());
  return preview;
}

// The session's parts the view needs, copied while the slot was free.
struct SessionCopy {
  Prefs prefs;
  xray::RouteSummary summary;
  bool reconnecting = false;
};

}  // namespace

// Both timeouts are one second. A failed request gives none; a received body's parse result is
// returned as is.
asio::awaitable<std::optional<json>> read_xray_metrics(asio::any_io_executor exchange, std::uint16_t port) {
  net::HttpClientOptions options;
  options.connect_timeout = std::chrono::seconds(1);
  options.request_timeout = std::chrono::seconds(1);
  net::HttpClient client(std::move(exchange), options);
  net::HttpRequest request;
  request.url = "http://127.0.0.1:" + std::to_string(port) + "/debug/vars";
  auto reply = co_await client.send(std::move(request));
  if (!reply) co_return std::nullopt;
  co_return parse_xray_metrics(reply->body);
}

// Example: a previous reading of 1000 bytes down and a current one of 3000 bytes two seconds later
// give 1000 B/s. A reading from another launch counts as having no previous reading.
std::optional<TrafficRates> traffic_rates(const std::optional<TrafficSample>& previous, const TrafficSample& now) {
  if (!previous || previous->launch != now.launch) return std::nullopt;
  const double elapsed = std::chrono::duration<double>(now.at - previous->at).count();
  if (now.downlink < previous->downlink || now.uplink < previous->uplink || elapsed <= 0) return TrafficRates{};
  return TrafficRates{static_cast<double>(now.downlink - previous->downlink) / elapsed,
                      static_cast<double>(now.uplink - previous->uplink) / elapsed};
}

// Each gain is clamped to zero when a counter went down. A tie goes to "reality". Example: from
// 0/0 to 10000/50000, the gain of 50000 is at least 32768 and larger, so the rail becomes
// "hysteria". The counters are stored on every look, so the next gain is measured from here.
std::optional<std::string> update_hybrid_rail(HybridRail& rail, std::uint64_t proxy0_downlink,
                                              std::uint64_t proxy1_downlink) {
  const std::uint64_t g0 = proxy0_downlink > rail.proxy0_downlink ? proxy0_downlink - rail.proxy0_downlink : 0;
  const std::uint64_t g1 = proxy1_downlink > rail.proxy1_downlink ? proxy1_downlink - rail.proxy1_downlink : 0;
  if (std::max(g0, g1) >= kRailSwitchBytes) rail.rail = g1 > g0 ? "hysteria" : "reality";
  rail.proxy0_downlink = proxy0_downlink;
  rail.proxy1_downlink = proxy1_downlink;
  return rail.rail;
}

asio::awaitable<ordered_json> traffic(std::shared_ptr<CoreManager> manager, const runtime::Timers& clock,
                                      asio::any_io_executor exchange) {
  std::uint64_t launch = 0;
  {
    // A held slot gives null at once instead of waiting.
    auto slot = manager->session.try_lock();
    if (!slot) co_return ordered_json();
    const std::optional<Session>& session = **slot;
    // With no live core, or during a reconnect, the stored sample is cleared, so the first reading
    // of the next core does not compare against the old one.
    if (!session || !session->process || session->reconnecting) {
      // The slot is released before the sample's lock is taken, so the two are never held
      // together.
      slot.reset();
      manager->traffic_sample.with([](std::optional<TrafficSample>& sample) { sample.reset(); });
      co_return ordered_json();
    }
    // The launch number ties the sample to this core, so counters of a restarted core are never
    // compared with the old ones.
    launch = session->process->launch();
  }
  // The scope above has ended, so the slot is free during the HTTP wait.
  auto metrics = co_await read_xray_metrics(std::move(exchange), manager->ports().metrics);
  if (!metrics) co_return ordered_json();
  TrafficSample now{xray_stat(*metrics, "downlink"), xray_stat(*metrics, "uplink"), clock.now(), launch};
  // The swap happens in one hold, so two concurrent polls cannot both compute a rate against the
  // same previous reading.
  auto previous = manager->traffic_sample.with([&](std::optional<TrafficSample>& sample) {
    auto kept = sample;
    sample = now;
    return kept;
  });
  auto rates = traffic_rates(previous, now);
  // The first reading of a core gives null rather than zeros.
  if (!rates) co_return ordered_json();
  co_return ordered_json{{"downBps", rates->down_bps}, {"upBps", rates->up_bps}};
}

asio::awaitable<ordered_json> connection_info(std::shared_ptr<CoreManager> manager, const AppHandle& app) {
  const Links links = stored_links(app);
  // The status is read before the slot. A slot held by someone else leaves copy empty, which turns
  // a Connected status into a preview.
  const CoreStatus status = manager->status_snapshot();
  const auto* connected = std::get_if<Connected>(&status);
  const bool reconnecting_status = std::holds_alternative<Reconnecting>(status);

  std::optional<SessionCopy> copy;
  if (connected || reconnecting_status) {
    if (auto slot = manager->session.try_lock()) {
      if (const std::optional<Session>& session = **slot)
        copy = SessionCopy{session->prefs, session->summary, session->reconnecting};
    }
  }

  ordered_json out;
  // The answer is live only when the status is Connected, the session was copied and it is not
  // reconnecting.
  const bool live = connected && copy && !copy->reconnecting;
  xray::RouteSummary summary;
  ordered_json latency, server, since, running, rail;
  if (live) {
    summary = copy->summary;
    // The rail is tracked only for live hybrid routes; if the metrics cannot be read, it stays
    // null.
    if (summary.kind == "hybrid") {
      if (auto metrics = co_await read_xray_metrics(app.runtime().idle_executor(), manager->ports().metrics)) {
        const std::uint64_t d0 = outbound_downlink(*metrics, "proxy-0"), d1 = outbound_downlink(*metrics, "proxy-1");
        rail = text_or_null(manager->hybrid_rail.with([&](HybridRail& r) { return update_hybrid_rail(r, d0, d1); }));
      }
    }
    if (auto ms = manager->latency.get()) latency = *ms;
    server = connected->server;
    since = connected->since;
    running = running_prefs(copy->prefs);
  } else {
    // While reconnecting, the session's own preferences drive the preview and are reported as
    // running. The last route always comes from the stored settings.
    const Prefs stored = current_settings(app);
    const bool from_session = reconnecting_status && copy;
    const Prefs prefs = from_session ? copy->prefs : stored;
    if (from_session) running = running_prefs(prefs);
    Preview preview = preview_route(links, prefs, stored.lastRoute);
    summary = preview.summary;
    server = text_or_null(preview.server);
  }
  // Every key is always present, with null where nothing is known, so the page can read fixed
  // fields.
  out["live"] = live;
  out["routeKind"] = text_or_null(summary.kind);
  out["viaCdn"] = summary.via_cdn;
  out["fastest"] = summary.fastest;
  out["disguise"] = text_or_null(summary.disguise);
  out["latencyMs"] = latency;
  out["server"] = server;
  out["address"] = text_or_null(summary.server);
  out["sinceMs"] = since;
  out["running"] = running;
  out["available"] = available_kinds(links);
  out["computer"] = platform::computer_name();
  out["exit"] = text_or_null(summary.exit);
  out["hybridRail"] = rail;
  co_return out;
}

}  // namespace velmora
