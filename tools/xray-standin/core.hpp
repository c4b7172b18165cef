#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "config.hpp"
#include "control.hpp"
#include "dialer.hpp"
#include "dispatcher.hpp"
#include "lifetime.hpp"
#include "live_connections.hpp"
#include "observatory.hpp"
#include "stats.hpp"

namespace velmora::standin {

// The running core: its listeners and everything a connection passes through.
class Core {
 public:
  Core(asio::io_context& io, Config config, Control control, std::vector<std::string> argv, Lifetime& lifetime);

  // Honours the start knobs, binds every inbound and the metrics listener before accepting on any, announces
  // readiness and starts serving. A bind failure ends the process with code 23.
  awaitable<void> start();

 private:
  struct Listener {
    InboundConfig inbound;
    tcp::acceptor acceptor;
  };

  std::optional<std::string> bind_all();
  awaitable<void> accept_clients(Listener& listener);
  awaitable<void> accept_metrics();
  awaitable<void> drop_all_after(std::chrono::milliseconds delay);
  nlohmann::json debug_vars() const;

  asio::io_context& io_;
  Config config_;
  Control control_;
  std::vector<std::string> argv_;
  Lifetime& lifetime_;
  Dialer dialer_;
  Observatory observatory_;
  Stats stats_;
  LiveConnections live_;
  Dispatcher dispatcher_;
  std::vector<std::unique_ptr<Listener>> listeners_;
  std::optional<tcp::acceptor> metrics_;
};

}  // namespace velmora::standin
