#pragma once
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/query.hpp>
#include <boost/system/error_code.hpp>
#include <memory>

#include "platform/process.hpp"
#include "util/completion.hpp"

namespace velmora::platform {

namespace detail {
void start_exit_wait(std::shared_ptr<Child> child, Completion<boost::system::error_code, ExitStatus> done,
                     boost::asio::execution_context& context, boost::asio::cancellation_slot slot);
}

// Completes with void(error_code, ExitStatus) once the child has ended, or with operation_aborted when
// cancelled through the handler's cancellation slot. The completion runs on the handler's executor,
// or on `executor` for a handler without one (a member of a parallel group). A wait still pending when
// that executor's execution context shuts down is dropped there: its handler is destroyed, never run.
template <class Token>
auto async_wait_exit(boost::asio::any_io_executor executor, std::shared_ptr<Child> child, Token&& token) {
  return boost::asio::async_initiate<Token, void(boost::system::error_code, ExitStatus)>(
      [executor](auto handler, std::shared_ptr<Child> c) {
        boost::asio::cancellation_slot slot = boost::asio::get_associated_cancellation_slot(handler);
        auto target = boost::asio::get_associated_executor(handler, executor);
        boost::asio::execution_context& context = boost::asio::query(target, boost::asio::execution::context);
        detail::start_exit_wait(std::move(c),
                                make_completion<boost::system::error_code, ExitStatus>(std::move(handler), executor),
                                context, slot);
      },
      token, std::move(child));
}

}  // namespace velmora::platform
