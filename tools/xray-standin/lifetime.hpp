#pragma once
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <optional>

#include "control.hpp"
#include "io.hpp"
#include "launch_record.hpp"

namespace velmora::standin {

// How the process ends: SIGTERM or SIGINT (code 0), its parent going away (checked once a second, a second
// guard behind the launcher's parent-death signal), a start failure, or the exit knob.
class Lifetime {
 public:
  Lifetime(asio::io_context& io, LaunchRecord& record);

  void watch_signals_and_parent();
  // Stops the event loop; `main` then returns `code`.
  void exit(int code);
  // The exit knob: after the delay, exit with its code or die of its signal.
  awaitable<void> die_after(Control::ExitAfter knob);
  // The other exit knob: from now on, its signal makes the process exit with its code.
  void exit_on_signal(Control::ExitOnSignal knob);

  int code() const { return code_; }

 private:
  awaitable<void> watch_parent();

  asio::io_context& io_;
  LaunchRecord& record_;
  asio::signal_set signals_;
  std::optional<asio::signal_set> knob_signals_;
  int code_ = 0;
};

}  // namespace velmora::standin
