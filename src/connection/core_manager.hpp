#pragma once
#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "account/account_record.hpp"
#include "connection/core_setup.hpp"
#include "connection/core_status.hpp"
#include "connection/session.hpp"
#include "log/log_entry.hpp"
#include "net/http_client.hpp"
#include "runtime/async_locked.hpp"
#include "util/guarded.hpp"

namespace velmora {

class AppHandle;

using LineClassifier = LogEntry (*)(std::string_view);

inline constexpr std::size_t kRecentLinesCapacity = 64;

// The 64 most recent log lines (app and Xray), oldest first.
class RecentLines {
 public:
  void push(std::string line);
  void clear();
  std::vector<std::string> snapshot() const;

 private:
  mutable std::mutex mutex_;
  std::deque<std::string> lines_;
};

// Logs the text's lines: each goes out as velmora:log, into the recent-lines ring and, classified,
// into the troubleshooting log. Never fails.
void push_log(const AppHandle& app, RecentLines& ring, std::string_view text, LineClassifier classifier);

// Which outbound of a hybrid route carried its traffic lately, from the growth of the two downlink
// counters between two looks.
struct HybridRail {
  std::uint64_t proxy0_downlink = 0;  // the Reality outbound
  std::uint64_t proxy1_downlink = 0;  // the Hysteria outbound
  std::optional<std::string> rail;    // "reality" or "hysteria"
  bool operator==(const HybridRail&) const = default;
};

// Where the panel is: its address and the IP the client connects to in place of resolving it.
struct PanelAddress {
  std::string url;
  std::optional<std::string> ip;
};

// The summed proxy counters at one moment, to turn the next reading into a rate.
struct TrafficSample {
  std::uint64_t downlink = 0;
  std::uint64_t uplink = 0;
  std::chrono::steady_clock::time_point at;
  std::uint64_t launch = 0;  // the core whose counters these are: another core's are not comparable
};

// The one VPN connection the client can have: the session slot, the status, the log, the panel
// address, the two HTTP clients and the small samples the connection views read. Made once at setup
// and shared by every command and task; always owned by a shared_ptr (the core watchers keep it).
class CoreManager : public std::enable_shared_from_this<CoreManager> {
 public:
  // Runs when a core that is the session's own ends without being stopped: the session's generation,
  // the core's launch number and the reason ("xray exited, code Some(23)"). The reconnect loop
  // installs itself here.
  using UnexpectedExitHandler =
      std::function<boost::asio::awaitable<void>(std::uint64_t generation, std::uint64_t launch, std::string reason)>;

  // `executor` runs the HTTP clients and the session slot's hand-overs.
  CoreManager(boost::asio::any_io_executor executor, CoreSetup setup);

  // Talks to the outside without any proxy (the panel before a connection).
  const net::HttpClient& direct_client() const { return direct_client_; }
  // Sends every request through the running core's app-in listener, that is through the server.
  const net::HttpClient& tunnel_client() const { return tunnel_client_; }

  // The only writer of the status: logs an error, clears the samples where due, stores the status,
  // tells the observer (the tray) and sends velmora:status. The store and the event happen under one
  // lock, so the last event sent always equals status_snapshot().
  void set_status(const AppHandle& app, CoreStatus status);
  CoreStatus status_snapshot() const;

  // Called with every stored status (the tray follows it). Set once during setup.
  void set_status_observer(std::function<void(const CoreStatus&)> observer);

  void log(const AppHandle& app, std::string_view text) { push_log(app, recent_lines, text, classify_app_line); }

  RecentLines recent_lines;

  // The live connection. Held for a whole connect, network test or set of checks; briefly by
  // disconnect, the reconnect loop, the health monitor and the core watchers.
  runtime::AsyncLocked<std::optional<Session>> session;

  // The signed remote configuration may move the panel.
  Guarded<PanelAddress> panel;
  // Cleared with every Connecting and Disconnected status.
  Guarded<std::optional<std::uint32_t>> latency;
  Guarded<std::optional<account::Account>> account;
  // Read and updated in one hold (with()); the tracker is cleared like the latency.
  Guarded<HybridRail> hybrid_rail;
  Guarded<std::optional<TrafficSample>> traffic_sample;
  // The reconnect loop installs itself here.
  Guarded<UnexpectedExitHandler> unexpected_exit_handler;
  // The end of the session a connect is making, from the moment it holds the slot until it returns: a
  // disconnect signals it, so a consent prompt of that connect is withdrawn even before it opens.
  Guarded<std::shared_ptr<SessionEnd>> connecting;

  // Each core launch and each new session takes a number (from 1, never twice).
  std::uint64_t next_launch() { return launches_.fetch_add(1); }
  std::uint64_t next_generation() { return generation_.fetch_add(1); }

  // Serialises core starts: whoever writes a configuration into the runtime folder and launches a
  // core on it holds this from the port check until the core is checked (or stopped), so two starts
  // never race for the local ports or for config.json. Connect starts cores while it holds the
  // session slot, so nobody may wait for the slot while holding this.
  boost::asio::awaitable<runtime::AsyncMutex::Guard> lock_core_start();

  // Held by whoever may leave a core running on the local ports for the session: connect throughout
  // (after it found the slot empty) and each reconnect attempt from its race until its core is in the
  // session or stopped. A reconnect loop left over from a session that has just ended thus finishes
  // its attempt before a new connect starts a core. Order: the slot, then this; a reconnect attempt
  // that holds this waits for the slot only until its session ends (SessionEnd::lock).
  boost::asio::awaitable<runtime::AsyncMutex::Guard> lock_core_owner() { return owner_lock_.lock(); }

  const Endpoints& endpoints() const { return endpoints_; }
  const std::filesystem::path& runtime_dir() const { return runtime_dir_; }
  const CoreLocations& locations() const { return locations_; }
  const LocalPorts& ports() const { return ports_; }
  const CoreTimings& timings() const { return timings_; }
  const KeepAliveTimings& keep_alive() const { return keep_alive_; }

 private:
  Endpoints endpoints_;
  std::filesystem::path runtime_dir_;
  CoreLocations locations_;
  LocalPorts ports_;
  CoreTimings timings_;
  KeepAliveTimings keep_alive_;
  net::HttpClient direct_client_;
  net::HttpClient tunnel_client_;
  runtime::AsyncMutex start_lock_;
  runtime::AsyncMutex owner_lock_;
  std::atomic<std::uint64_t> launches_{1};
  std::atomic<std::uint64_t> generation_{1};

  // Stored, observed and sent in one hold, so the last velmora:status sent equals status_snapshot().
  struct StatusSlot {
    CoreStatus status = Disconnected{};
    std::function<void(const CoreStatus&)> observer;
  };
  Guarded<StatusSlot> status_;
};

}  // namespace velmora
