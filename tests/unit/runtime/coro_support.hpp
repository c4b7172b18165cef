#pragma once
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <exception>
#include <utility>

namespace velmora::test {

namespace asio = boost::asio;

// Starts a coroutine on a single-threaded io_context; an exception escaping it fails the test from
// inside io.poll()/run().
template <class F>
void start(asio::io_context& io, F&& f) {
  asio::co_spawn(io, std::forward<F>(f), [](std::exception_ptr e) {
    if (e) std::rethrow_exception(e);
  });
}

// Runs every handler that is ready, and those they make ready, without waiting for anything.
inline void settle(asio::io_context& io) {
  io.restart();
  io.poll();
}

}  // namespace velmora::test
