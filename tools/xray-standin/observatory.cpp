/*
 * Keeps per-outbound ping history for the burst observatory and answers leastLoad picks from it.
 * The constructor fixes the subjects and their order from the configuration. start spawns rounds,
 * which spawns one ping per subject each interval, and each ping records a sample in that
 * subject's bounded window. pick and to_json only read these windows, so they reflect whichever
 * pings have finished so far.
 */
#include "observatory.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "log.hpp"

namespace velmora::standin {
namespace {

long long unix_seconds() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

std::chrono::milliseconds Observatory::Subject::mean_delay() const {
  std::chrono::milliseconds total{0};
  long count = 0;
  for (const auto& sample : samples) {
    if (sample) {
      total += *sample;
      ++count;
    }
  }
  // Failed pings are left out of the mean. With no successful sample the result is max, so such a
  // subject loses every comparison. Example: samples of 100ms, failed and 200ms give 150ms.
  return count ? total / count : std::chrono::milliseconds::max();
}

Observatory::Observatory(const Config& config, const Dialer& dialer) : config_(config), dialer_(dialer) {
  if (!config.observatory) return;
  for (const auto& outbound : config.outbounds) {
    for (const auto& prefix : config.observatory->subject_selector) {
      if (outbound.tag.starts_with(prefix)) {
        order_.push_back(outbound.tag);
        // Creates an empty Subject so the tag is known before its first ping. The break keeps an
        // outbound from being added twice when several prefixes match it.
        subjects_[outbound.tag];
        break;
      }
    }
  }
}

void Observatory::start(asio::any_io_executor executor) {
  if (config_.observatory) asio::co_spawn(executor, rounds(), asio::detached);
}

awaitable<void> Observatory::rounds() {
  auto executor = co_await asio::this_coro::executor;
  asio::steady_timer timer(executor);
  while (true) {
    // Pings are detached, so a round does not wait for slow ones. The next round starts one
    // interval after these pings were spawned, which means two pings of one subject can overlap.
    for (const auto& tag : order_) asio::co_spawn(executor, ping(tag), asio::detached);
    timer.expires_after(config_.observatory->interval);
    auto [ec] = co_await timer.async_wait(use_tuple);
    // The loop ends only when the wait reports an error, such as cancellation of the timer.
    if (ec) co_return;
  }
}

awaitable<void> Observatory::ping(std::string tag) {
  const OutboundConfig* outbound = config_.find_outbound(tag);
  std::uint64_t id = next_connection_id();
  auto started = std::chrono::steady_clock::now();
  auto limit = config_.observatory->timeout;
  // The whole dial is bounded by the same timeout that the dialer is given. Success needs both the
  // time limit to hold and the dial to yield a tunnel.
  auto tunnel = co_await within(limit, dialer_.dial(*outbound, config_.observatory->destination, id, limit));
  Subject& subject = subjects_[tag];
  subject.last_try_s = unix_seconds();
  std::optional<std::chrono::milliseconds> sample;
  if (tunnel && *tunnel) {
    sample = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    subject.last_seen_s = subject.last_try_s;
    log_conn(Level::Debug, id, "app/observatory: [" + tag + "] alive, delay " + std::to_string(sample->count()) + "ms");
  } else {
    log_conn(Level::Info, id, "app/observatory: [" + tag + "] ping failed");
  }
  // A failed ping stores an empty sample, which makes alive() false until the next success. Old
  // samples are then trimmed from the front so at most `sampling` remain.
  subject.samples.push_back(sample);
  while (subject.samples.size() > config_.observatory->sampling) subject.samples.pop_front();
}

std::optional<std::string> Observatory::pick(const std::vector<std::string>& candidates) const {
  std::optional<std::string> best;
  auto best_delay = std::chrono::milliseconds::max();
  for (const auto& tag : candidates) {
    auto found = subjects_.find(tag);
    if (found == subjects_.end() || !found->second.alive()) continue;
    auto delay = found->second.mean_delay();
    // The strict less-than keeps the earlier candidate when delays are equal.
    if (!best || delay < best_delay) {
      best = tag;
      best_delay = delay;
    }
  }
  return best;
}

nlohmann::json Observatory::to_json() const {
  auto out = nlohmann::json::object();
  for (const auto& [tag, subject] : subjects_) {
    // Subjects that have not been tried yet are left out of the document.
    if (subject.last_try_s == 0) continue;
    out[tag] = {{"alive", subject.alive()},
                {"delay", subject.alive() ? subject.mean_delay().count() : 99999999},
                {"outbound_tag", tag},
                {"last_seen_time", subject.last_seen_s},
                {"last_try_time", subject.last_try_s}};
  }
  return out;
}

}  // namespace velmora::standin
