/*
 * Decides when the event loop stops and with what code. exit stores the code and stops io_, so
 * main reads code() once run returns. SIGTERM and SIGINT, a change of parent process id and the
 * control-file knobs each lead to exit, and the timed knob can also send the process a real signal
 * first.
 */
#include "lifetime.hpp"

#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <csignal>

#include "log.hpp"

namespace velmora::standin {

Lifetime::Lifetime(asio::io_context& io, LaunchRecord& record)
    : io_(io), record_(record), signals_(io, SIGTERM, SIGINT) {}

void Lifetime::watch_signals_and_parent() {
  signals_.async_wait([this](const error_code& ec, int) {
    // A cancelled wait, as when io_ is stopped, leaves the code untouched.
    if (!ec) exit(0);
  });
  asio::co_spawn(io_, watch_parent(), asio::detached);
}

void Lifetime::exit(int code) {
  code_ = code;
  io_.stop();
}

awaitable<void> Lifetime::watch_parent() {
  // The parent at start is remembered; if that parent dies, the process is reparented and getppid
  // returns a different id.
  pid_t parent = ::getppid();
  asio::steady_timer timer(io_);
  while (true) {
    timer.expires_after(std::chrono::seconds(1));
    auto [ec] = co_await timer.async_wait(use_tuple);
    // A timer error means the wait was cancelled, so the watch ends quietly.
    if (ec) co_return;
    if (::getppid() != parent) co_return exit(0);
  }
}

void Lifetime::exit_on_signal(Control::ExitOnSignal knob) {
  // emplace replaces any earlier set, so only the latest exit-on-signal knob stays armed.
  knob_signals_.emplace(io_, knob.signal);
  knob_signals_->async_wait([this, knob](const error_code& ec, int) {
    if (ec) return;
    print_plain("stand-in: exiting with code " + std::to_string(knob.code) + " on signal " +
                std::to_string(knob.signal) + " as the control file asks");
    exit(knob.code);
  });
}

awaitable<void> Lifetime::die_after(Control::ExitAfter knob) {
  asio::steady_timer timer(io_, knob.delay);
  auto [ec] = co_await timer.async_wait(use_tuple);
  if (ec) co_return;
  // A signal of 0 means a plain exit with the knob's code.
  if (knob.signal == 0) {
    print_plain("stand-in: exiting with code " + std::to_string(knob.code) + " as the control file asks");
    co_return exit(knob.code);
  }
  print_plain("stand-in: dying of signal " + std::to_string(knob.signal) + " as the control file asks");
  // The record is finished first with the shell-style code 128 plus the signal, for example 137
  // for signal 9, because code after kill may never run.
  record_.finish(128 + knob.signal);
  ::signal(knob.signal, SIG_DFL);
  ::kill(::getpid(), knob.signal);
  exit(128 + knob.signal);  // a signal whose default action is not to end the process
}

}  // namespace velmora::standin
