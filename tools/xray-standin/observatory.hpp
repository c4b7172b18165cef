#pragma once
#include <chrono>
#include <deque>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "config.hpp"
#include "dialer.hpp"

namespace velmora::standin {

// The burst observatory: pings every subject (the outbounds whose tag starts with a `subjectSelector`
// prefix) by opening a tunnel through it to the ping destination; a completed handshake is a success and its
// time the delay. The first round runs when started, all subjects at once, then one round per interval.
class Observatory {
 public:
  Observatory(const Config& config, const Dialer& dialer);

  void start(asio::any_io_executor executor);

  // leastLoad with one expected: among `candidates`, the alive subject with the lowest mean delay over
  // the kept samples; the earlier candidate on a tie. Empty when none is alive (or not pinged yet).
  std::optional<std::string> pick(const std::vector<std::string>& candidates) const;

  // The "observatory" member of /debug/vars.
  nlohmann::json to_json() const;

 private:
  struct Subject {
    std::deque<std::optional<std::chrono::milliseconds>> samples;  // newest last; empty = failed ping
    long long last_try_s = 0;
    long long last_seen_s = 0;
    bool alive() const { return !samples.empty() && samples.back().has_value(); }
    std::chrono::milliseconds mean_delay() const;
  };

  awaitable<void> rounds();
  awaitable<void> ping(std::string tag);

  const Config& config_;
  const Dialer& dialer_;
  std::vector<std::string> order_;
  std::map<std::string, Subject> subjects_;
};

}  // namespace velmora::standin
