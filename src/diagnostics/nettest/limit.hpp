#pragma once
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <memory>

#include "runtime/timers.hpp"

namespace velmora::nettest {

using std::chrono::milliseconds;

// The time limit of one measurement, counted on `clock` from its construction. It belongs to one
// coroutine: it is made, read and destroyed on that coroutine's strand, and it passes on that strand
// too, so it never runs alongside the steps it ends. When it passes, the step being watched is ended
// (see watch()), a wait() in progress completes, and every later step sees passed().
class Limit {
 public:
  Limit(runtime::Timers& clock, boost::asio::any_io_executor strand, milliseconds length);
  ~Limit();
  Limit(const Limit&) = delete;
  Limit& operator=(const Limit&) = delete;

  bool passed() const;
  // What is left of it on its clock; zero once it passed.
  milliseconds left() const;
  // Gives the measurement at least `floor` from now, when less is left.
  void at_least(milliseconds floor);
  // Completes once the limit passed; for racing work that cannot be interrupted.
  boost::asio::awaitable<void> wait();

  // While the returned guard lives, the limit passing calls `end` (which closes the socket of the
  // step in progress, so that its operation completes at once).
  class Watch {
   public:
    explicit Watch(Limit& limit) : limit_(limit) {}
    ~Watch();
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

   private:
    Limit& limit_;
  };
  [[nodiscard]] Watch watch(std::function<void()> end);

 private:
  struct State;
  void arm(milliseconds length);

  runtime::Timers& clock_;
  boost::asio::any_io_executor strand_;
  runtime::Timers::TimePoint deadline_;
  std::shared_ptr<State> state_;
};

}  // namespace velmora::nettest
