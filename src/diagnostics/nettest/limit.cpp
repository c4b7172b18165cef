/*
 * Counts down a measurement's time with one cancellable sleep on the clock. The sleep's completion
 * is bound to the owner's strand; it marks the limit passed, calls the watched step's end callback
 * and sends once on the one-slot channel that wait() receives from. Each sleep carries a number,
 * and only the latest one armed may pass the limit.
 */
#include "diagnostics/nettest/limit.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdint>

namespace velmora::nettest {
namespace asio = boost::asio;

// Shared with the sleep, whose completion may come after the limit is gone.
struct Limit::State {
  explicit State(const asio::any_io_executor& strand) : passes(strand, 1) {}
  bool passed = false;
  // Which sleep counts: one replaced by at_least(), or left behind by a finished limit, ends nothing.
  std::uint64_t armed = 0;
  asio::cancellation_signal cancel;
  std::function<void()> end;
  asio::experimental::concurrent_channel<void(boost::system::error_code)> passes;
};

Limit::Limit(runtime::Timers& clock, asio::any_io_executor strand, milliseconds length)
    : clock_(clock), strand_(std::move(strand)), state_(std::make_shared<State>(strand_)) {
  arm(length);
}

Limit::~Limit() {
  // Making the pending sleep stale and clearing `end` keeps a late completion from touching the
  // watched socket once the limit is gone.
  ++state_->armed;
  state_->end = nullptr;
  state_->cancel.emit(asio::cancellation_type::terminal);
}

void Limit::arm(milliseconds length) {
  deadline_ = clock_.now() + length;
  const std::uint64_t sleep = ++state_->armed;
  clock_.async_sleep(length, asio::bind_cancellation_slot(
                                 state_->cancel.slot(),
                                 asio::bind_executor(strand_, [state = state_, sleep](boost::system::error_code ec) {
                                   // A cancelled sleep, a replaced one, or a limit that has
                                   // already passed does nothing, so the limit passes only once.
                                   if (ec || state->armed != sleep || state->passed) return;
                                   state->passed = true;
                                   if (state->end) state->end();
                                   state->passes.try_send(boost::system::error_code{});
                                 })));
}

bool Limit::passed() const { return state_->passed; }

milliseconds Limit::left() const {
  if (state_->passed) return milliseconds(0);
  const auto now = clock_.now();
  if (now >= deadline_) return milliseconds(0);
  return std::chrono::duration_cast<milliseconds>(deadline_ - now);
}

void Limit::at_least(milliseconds floor) {
  // For example, with 200 ms left and a floor of 500, the sleep is cancelled and a new 500 ms one
  // is armed; with 800 ms left nothing changes.
  if (state_->passed || left() >= floor) return;
  state_->cancel.emit(asio::cancellation_type::terminal);
  arm(floor);
}

asio::awaitable<void> Limit::wait() {
  if (state_->passed) co_return;
  auto state = state_;
  // The copy keeps the channel alive across the suspension.
  co_await state->passes.async_receive(asio::as_tuple(asio::use_awaitable));
}

Limit::Watch Limit::watch(std::function<void()> end) {
  state_->end = std::move(end);
  return Watch(*this);
}

Limit::Watch::~Watch() { limit_.state_->end = nullptr; }

}  // namespace velmora::nettest
