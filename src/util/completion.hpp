#pragma once
#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/append.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <utility>

namespace velmora {

// A type-erased, move-only completion. Calling it never runs the original handler inline: the handler
// is posted to its own associated executor (or, for a handler without one, such as a member of a
// parallel group, to the fallback executor of the object that started the operation), which is kept
// busy (work tracked) until then. This is what lets an unlock or a clock advance hand results out
// without re-entering the caller.
// Move it only by construction: Asio 1.81's move assignment of any_completion_handler recurses.
template <class... Args>
using Completion = boost::asio::any_completion_handler<void(Args...)>;

template <class... Args, class Handler>
Completion<Args...> make_completion(Handler handler, const boost::asio::any_io_executor& fallback) {
  namespace asio = boost::asio;
  auto work = asio::make_work_guard(asio::get_associated_executor(handler, fallback));
  return Completion<Args...>([h = std::move(handler), work = std::move(work)](Args... args) mutable {
    asio::post(work.get_executor(), asio::append(std::move(h), std::move(args)...));
    work.reset();
  });
}

}  // namespace velmora
