/*
 * Finds a working route for a connect and starts the core on it. `race_routes` loads and parses
 * the share links, times the places when none is chosen, then hands a `RouteRun` the two-server
 * pair attempts, a Speed mode balancer, or the one-at-a-time candidate list. In that list the
 * first candidate is tried alone; if it fails and two or more remain, the rest are started
 * together in one race core and probed at once, and the first to get through is tried next. The
 * latest failed attempt's error is kept, so a run that finds nothing ends with it, checked against
 * the account's state.
 */
#include "connection/route_racing.hpp"

#include <algorithm>
#include <boost/asio/this_coro.hpp>

#include "connection/core_manager.hpp"
#include "connection/core_start.hpp"
#include "connection/finish_order.hpp"
#include "connection/local_ports.hpp"
#include "connection/panel_access.hpp"
#include "connection/place_timing.hpp"
#include "connection/route_candidates.hpp"
#include "connection/xray_config_file.hpp"
#include "connection/xray_launch.hpp"
#include "runtime/app_handle.hpp"
#include "settings/settings.hpp"
#include "xray/cdn_variants.hpp"
#include "xray/race_config.hpp"
#include "xray/route_kind.hpp"
#include "xray/share_link.hpp"

namespace velmora {
namespace asio = boost::asio;

namespace {

// These two errors end the whole run at once; any other failure moves on to the next route.
bool ends_the_run(const AppError& error) {
  return error.kind() == ErrorKind::PortInUse || error.kind() == ErrorKind::DeviceLimit;
}

std::string describe(const RouteCandidate& candidate) {
  const xray::ShareLink& link = candidate.link;
  std::string text = xray::route_kind_label(link);
  if (link.is_tls()) text += " at " + link.host;
  if (candidate.split_hello) text += ", split hello";
  text += " (" + (link.remark ? *link.remark : link.host) + ")";
  return text;
}

// `index` is the route's position in `race_rest`'s `routes`, which begins at candidate 1, not the
// candidate's own index.
struct ProbeOutcome {
  bool got_through = false;
  std::size_t index = 0;
};

asio::awaitable<ProbeOutcome> race_probe(std::shared_ptr<net::HttpClient> client, std::string url, std::size_t index) {
  net::HttpRequest request;
  request.url = std::move(url);
  auto response = co_await client->send(std::move(request));
  ProbeOutcome outcome;
  // A failed send and any status outside 200 to 299 both count as not getting through.
  outcome.got_through = response && response->status >= 200 && response->status <= 299;
  outcome.index = index;
  co_return outcome;
}

enum class RaceEnd { Winner, NoWinner, CouldNotRun };

// One run of race_routes: the candidates, the error of the latest failed attempt, and the log.
class RouteRun {
 public:
  // `ctx_` and `app_` are held by reference, so the context and app handle must outlive the run.
  RouteRun(const ConnectionContext& ctx, std::string token, Prefs prefs)
      : ctx_(ctx), manager_(ctx.manager), app_(ctx.app), token_(std::move(token)), prefs_(std::move(prefs)) {}

  asio::awaitable<Result<StartedCore>> pair_attempts(const Links& place_links,
                                                     const std::optional<std::string>& fastest);
  asio::awaitable<std::optional<Result<StartedCore>>> speed_attempt(Links links);
  asio::awaitable<Result<StartedCore>> one_by_one(std::vector<RouteCandidate> candidates,
                                                  std::optional<std::string> stored_last_route);

 private:
  // The exit check comes before each start, so a run stops between attempts once quitting is
  // asked.
  asio::awaitable<Result<StartedCore>> start(Links links, xray::PairKind pair, bool split_hello) {
    if (ctx_.exit_requested()) co_return quitting();
    co_return co_await start_core(ctx_, prefs_, token_, std::move(links), pair, split_hello);
  }
  // What a run that gave up for the exit ends with: the last attempt's error, if there was one.
  AppError quitting() const { return pending_ ? *pending_ : AppError::internal("the client is quitting"); }
  asio::awaitable<RaceEnd> race_rest(std::vector<RouteCandidate>& candidates);
  // With no attempt failed yet the error is `no_route_of_kind`; the account check may then replace
  // it with a token, device-limit or inactive-subscription error.
  asio::awaitable<Result<StartedCore>> final_error() {
    if (ctx_.exit_requested()) co_return quitting();
    AppError pending = pending_ ? *pending_ : AppError::no_route_of_kind();
    co_return co_await check_account_active(std::move(pending), manager_, token_);
  }
  void log(std::string_view text) { manager_->log(app_, text); }
  void remember(const RouteCandidate& winner, const std::optional<std::string>& stored);

  const ConnectionContext& ctx_;
  std::shared_ptr<CoreManager> manager_;
  const AppHandle& app_;
  std::string token_;
  Prefs prefs_;
  std::optional<AppError> pending_;
};

asio::awaitable<Result<StartedCore>> RouteRun::pair_attempts(const Links& place_links,
                                                             const std::optional<std::string>& fastest) {
  const xray::PairKind kind = xray::pair_kind_of(prefs_.routeVia);
  std::optional<LinkPair> pair;
  if (kind == xray::PairKind::Hybrid) {
    // The chosen place, else the fastest one, is tried first; when it holds no pair, the retry
    // with the chosen place alone searches every place when none was chosen.
    pair = hybrid_pair(place_links, prefs_.place ? prefs_.place : fastest);
    if (!pair) pair = hybrid_pair(place_links, prefs_.place);
  } else {
    pair = chain_pair(place_links);
  }
  if (!pair) co_return AppError::no_route_of_kind();
  const std::string what =
      kind == xray::PairKind::Hybrid ? "Reality and Hysteria together" : "Reality, then Hysteria through it";
  // Attempt 0 dials plainly and attempt 1 with split hello; an ending error returns at once, any
  // other is kept as pending.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const bool split_hello = attempt == 1;
    if (ctx_.exit_requested()) co_return quitting();
    log("trying " + what + (split_hello ? ", split hello" : ""));
    Links links{pair->reality, pair->hysteria};
    auto started = co_await start(std::move(links), kind, split_hello);
    if (started) co_return started;
    if (ends_the_run(started.error())) co_return started.error();
    log("failed: " + started.error().message());
    pending_ = std::move(started).error();
  }
  co_return co_await final_error();
}

asio::awaitable<std::optional<Result<StartedCore>>> RouteRun::speed_attempt(Links links) {
  log("trying all " + std::to_string(links.size()) + " routes at once (Speed mode)");
  auto started = co_await start(std::move(links), xray::PairKind::Single, false);
  // None means an ordinary failure: the caller goes on to single routes, and the kept error
  // becomes the run's final one if they all fail too.
  if (started || ends_the_run(started.error())) co_return std::move(started);
  pending_ = std::move(started).error();
  co_return std::nullopt;
}

void RouteRun::remember(const RouteCandidate& winner, const std::optional<std::string>& stored) {
  std::string key = candidate_label(winner.link, winner.split_hello);
  // Settings are written only when the label changed, and a failed write is ignored because the
  // route has already started.
  if (key != stored) (void)ctx_.settings->set_last_route(key);
}

asio::awaitable<Result<StartedCore>> RouteRun::one_by_one(std::vector<RouteCandidate> candidates,
                                                          std::optional<std::string> stored) {
  bool raced = false;
  bool race_entered = false;
  // Candidate 0 is tried alone; at index 1, with two or more candidates left, the rest are raced
  // once. A race winner is rotated to index 1 and tried next, and its failure ends the run; if the
  // race could not run, each candidate from index 1 is tried in turn. Example: [A, B, C, D], A
  // fails, C wins the race, the list becomes [A, C, B, D] and C is started.
  for (std::size_t i = 0;;) {
    if (i >= candidates.size()) co_return co_await final_error();
    if (ctx_.exit_requested()) co_return quitting();
    if (i == 1 && candidates.size() >= 3 && !race_entered) {
      race_entered = true;
      RaceEnd end = co_await race_rest(candidates);
      // No raced route answered, so none of them is tried alone.
      if (end == RaceEnd::NoWinner) co_return co_await final_error();
      raced = end == RaceEnd::Winner;
      continue;
    }
    const RouteCandidate candidate = candidates[i];
    const std::string description = describe(candidate);
    log("trying " + description);
    Links links{candidate.link};
    auto started = co_await start(std::move(links), xray::PairKind::Single, candidate.split_hello);
    if (started) {
      remember(candidate, stored);
      co_return started;
    }
    if (ends_the_run(started.error())) co_return started.error();
    log(description + " failed: " + started.error().message());
    pending_ = std::move(started).error();
    if (raced && i == 1) co_return co_await final_error();
    ++i;
  }
}

asio::awaitable<RaceEnd> RouteRun::race_rest(std::vector<RouteCandidate>& candidates) {
  std::vector<xray::RaceRoute> routes;
  std::vector<std::size_t> positions;
  // `positions` maps each route back to its candidate: `routes[k-1]` is `candidates[k]`.
  for (std::size_t k = 1; k < candidates.size(); ++k) {
    xray::RaceRoute route;
    route.link = candidates[k].link;
    route.split_hello = candidates[k].split_hello;
    routes.push_back(std::move(route));
    positions.push_back(k);
  }
  if (routes.empty()) {
    log("no other route got through from this network");
    co_return RaceEnd::NoWinner;
  }

  auto could_not_run = [this](const AppError& error) {
    log("couldn't test routes at once (" + error.message() + "); trying them one by one");
    return RaceEnd::CouldNotRun;
  };

  // Port 0 lets the system pick a free port; each is held while the next is bound, so no two
  // routes share one, and all are released at the block's end so the race core can bind them.
  std::vector<std::uint16_t> ports;
  {
    std::vector<BoundPort> held;
    for (std::size_t n = 0; n < routes.size(); ++n) {
      auto bound = port_is_free(0);
      if (!bound) co_return could_not_run(bound.error());
      ports.push_back(bound->port);
      held.push_back(std::move(*bound));
    }
  }

  // The core-start lock is taken before the race core launches and given up only after it is
  // stopped, so another start waiting on this lock never overlaps it.
  auto start_guard = co_await manager_->lock_core_start();
  log("testing " + std::to_string(routes.size()) + " other ways in at once");
  json config = xray::build_race_config(routes, ports);
  auto path = write_xray_config(race_config_folder(manager_->runtime_dir()), config);
  if (!path) co_return could_not_run(path.error());
  auto launched = co_await launch_xray(manager_, app_, *path, ports);
  if (!launched) co_return could_not_run(launched.error());
  CoreProcess race_core = std::move(*launched);

  auto executor = co_await asio::this_coro::executor;
  const net::HttpClientOptions& base = manager_->direct_client().options();
  // `FinishOrder` yields outcomes as probes finish; the first that got through wins and ends the
  // wait, and when every probe finishes without one, `next()` comes back empty and there is no
  // winner.
  FinishOrder<ProbeOutcome> probes(executor, routes.size());
  for (std::size_t n = 0; n < routes.size(); ++n) {
    net::HttpClientOptions options;
    // Each probe goes through its own route's local HTTP proxy port, with the direct client's CA
    // file and the probe time limit.
    options.proxy = "http://127.0.0.1:" + std::to_string(ports[n]);
    options.request_timeout = manager_->timings().probe_limit;
    options.ca_file = base.ca_file;
    // On the bare pool, not this task's strand: the probes' exchanges run side by side.
    auto client = std::make_shared<net::HttpClient>(app_.runtime().executor(), std::move(options));
    probes.spawn(app_.runtime(), race_probe(std::move(client), manager_->endpoints().connectivity_url, n));
  }
  std::optional<std::size_t> winner;
  while (auto outcome = co_await probes.next()) {
    if (outcome->got_through) {
      winner = outcome->index;
      break;
    }
  }
  race_core.stop();
  start_guard.unlock();

  if (!winner) {
    log("no other route got through from this network");
    co_return RaceEnd::NoWinner;
  }
  log("got through: " + xray::route_kind_label(routes[*winner].link) +
      (routes[*winner].split_hello ? ", split hello" : ""));
  // `rotate` moves the winner to index 1 and shifts the candidates between down by one, keeping
  // their order: position 3 in [A, B, C, D] gives [A, D, B, C].
  auto from = candidates.begin() + static_cast<std::ptrdiff_t>(positions[*winner]);
  std::rotate(candidates.begin() + 1, from, from + 1);
  co_return RaceEnd::Winner;
}

}  // namespace

// Only a token-not-found or device-limit failure of the account lookup replaces the pending error;
// any other lookup failure keeps it. A looked-up status other than active or on_hold gives
// `subscription_inactive`.
asio::awaitable<AppError> check_account_active(AppError pending, std::shared_ptr<CoreManager> manager,
                                               std::string token) {
  auto account = co_await refresh_account(std::move(manager), std::move(token));
  if (!account) {
    const ErrorKind kind = account.error().kind();
    if (kind == ErrorKind::TokenNotFound || kind == ErrorKind::DeviceLimit) co_return std::move(account).error();
    co_return pending;
  }
  if (account->status != "active" && account->status != "on_hold")
    co_return AppError::subscription_inactive(account->status);
  co_return pending;
}

asio::awaitable<Result<StartedCore>> race_routes(const ConnectionContext& ctx, std::string token, Prefs prefs) {
  auto texts = co_await load_route_links(ctx, token);
  if (!texts) co_return texts.error();
  const Links links = xray::parse_share_links(*texts);
  const RouteVia via = prefs.routeVia;
  // Chain ignores the chosen place, as its exit must sit at a place other than its entry's and a
  // single-place list could never yield a pair.
  Links place_links = via == RouteVia::Chain ? links : links_at_place(links, prefs.place);
  Links route_links = links_for_route_via(place_links, via);
  if (route_links.empty()) co_return AppError::no_route_of_kind();
  std::optional<std::string> fastest;
  if (!prefs.place && via != RouteVia::Cdn && via != RouteVia::Chain)
    fastest = co_await time_places(ctx.manager, ctx.app, place_links);

  RouteRun run(ctx, token, prefs);
  // Pair ways in search `place_links`, so `pair_attempts` can look for a pair at the fastest
  // place; `route_links` held only the pair found at any place.
  if (xray::pair_kind_of(via) != xray::PairKind::Single) co_return co_await run.pair_attempts(place_links, fastest);

  Links narrowed = narrow_to_place(route_links, prefs.place, fastest);
  // Speed mode needs two or more links; with one, or after the balancer fails for an ordinary
  // reason, the run goes on one route at a time.
  if (prefs.routeMode == RouteMode::Speed && narrowed.size() >= 2) {
    auto balancer = co_await run.speed_attempt(std::move(narrowed));
    if (balancer) co_return std::move(*balancer);
  }
  std::optional<std::string> stored = ctx.settings->get().lastRoute;
  // Candidates come from `route_links`, not the narrowed list, so places other than the fastest
  // stay in the list behind it.
  std::vector<RouteCandidate> candidates =
      order_routes(xray::cdn_link_variants(route_links), stored, prefs.place, fastest);
  co_return co_await run.one_by_one(std::move(candidates), std::move(stored));
}

}  // namespace velmora
