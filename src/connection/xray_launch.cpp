// The core's child process: its launch, the readiness wait and the task that follows it to its end.
#include "connection/xray_launch.hpp"

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <optional>

#include "connection/core_locations.hpp"
#include "connection/core_manager.hpp"
#include "platform/process_async.hpp"
#include "runtime/runtime.hpp"
#include "shell/app_handle.hpp"

namespace velmora {
namespace {

namespace asio = boost::asio;
using boost::system::error_code;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
using Strand = asio::strand<asio::any_io_executor>;

// The read end of the core's output and the guard that ends the reading when the core has gone
// but something it left behind still holds the pipe. Touched only on the watcher's strand.
struct OutputWatch {
  explicit OutputWatch(const Strand& strand) : pipe(strand), drain(strand) {}
  asio::posix::stream_descriptor pipe;
  asio::steady_timer drain;
  bool ended = false;
};

struct WatchContext {
  std::shared_ptr<CoreManager> manager;
  const AppHandle* app;
  std::shared_ptr<LineCapture> capture;
};

void deliver(const WatchContext& context, const std::string& text) {
  if (text.empty()) return;
  if (context.capture) context.capture->append(text);
  push_log(*context.app, context.manager->recent_lines, text, classify_xray_line);
}

asio::awaitable<void> read_output(WatchContext context, std::shared_ptr<OutputWatch> watch) {
  OutputLines lines;
  std::array<char, 8192> buffer;
  for (;;) {
    auto [ec, n] = co_await watch->pipe.async_read_some(asio::buffer(buffer), use_tuple);
    if (n > 0) deliver(context, lines.feed(std::string_view(buffer.data(), n)));
    if (ec) {
      if (ec != asio::error::eof && ec != asio::error::operation_aborted && ec != asio::error::bad_descriptor)
        context.manager->log(*context.app, ec.message());
      break;
    }
  }
  deliver(context, lines.finish());
  watch->ended = true;
  watch->drain.cancel();
}

asio::awaitable<platform::ExitStatus> wait_for_exit(std::shared_ptr<platform::Child> child,
                                                    std::shared_ptr<OutputWatch> watch,
                                                    std::chrono::milliseconds drain) {
  auto executor = co_await asio::this_coro::executor;
  auto [ec, status] = co_await platform::async_wait_exit(executor, child, use_tuple);
  if (!watch->ended) {
    watch->drain.expires_after(drain);
    co_await watch->drain.async_wait(use_tuple);
    if (!watch->ended) {
      error_code ignored;
      watch->pipe.close(ignored);
    }
  }
  co_return ec ? platform::ExitStatus{} : status;
}

// Follows one launch to its end. The output is read to its end before the exit is acted on, so the
// core's last lines are in the log by the time anyone learns that it has gone.
asio::awaitable<void> xray_watcher(WatchContext context, std::shared_ptr<platform::Child> child,
                                   platform::UniqueFd output, std::shared_ptr<CoreFlags> flags,
                                   std::uint64_t launch) {
  Strand strand = asio::make_strand(co_await asio::this_coro::executor);
  auto watch = std::make_shared<OutputWatch>(strand);
  error_code assign_error;
  watch->pipe.assign(output.get(), assign_error);
  if (assign_error) {
    context.manager->log(*context.app, assign_error.message());
  } else {
    output.release();
  }
  auto drain = context.manager->timings().output_drain;
  auto [order, read_error, wait_error, status] =
      co_await asio::experimental::make_parallel_group(
          asio::co_spawn(strand, read_output(context, watch), asio::deferred),
          asio::co_spawn(strand, wait_for_exit(child, watch, drain), asio::deferred))
          .async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
  if (read_error) std::rethrow_exception(read_error);
  if (wait_error) std::rethrow_exception(wait_error);

  flags->exited.store(true);
  if (flags->stopping.load()) co_return;

  std::optional<std::uint64_t> generation;
  {
    auto [ec, slot] = co_await context.manager->session.async_lock(use_tuple);
    if (ec) co_return;
    const std::optional<Session>& session = *slot;
    if (session && session->process && session->process->launch() == launch) generation = session->generation;
  }
  if (!generation) co_return;
  if (auto handler = context.manager->unexpected_exit_handler())
    co_await handler(*generation, launch, core_exit_reason(status));
}

// True when 127.0.0.1:`port` accepts a TCP connection within `limit` (the connection is closed at once).
asio::awaitable<bool> accepts_connection(std::uint16_t port, std::chrono::milliseconds limit,
                                         runtime::Timers& timers) {
  asio::ip::tcp::socket socket(co_await asio::this_coro::executor);
  asio::ip::tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
  auto [order, connect_error, sleep_error] =
      co_await asio::experimental::make_parallel_group(socket.async_connect(endpoint, asio::deferred),
                                                       timers.async_sleep(limit, asio::deferred))
          .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  co_return order[0] == 0 && !connect_error;
}

}  // namespace

std::string recent_core_lines(const RecentLines& ring, std::size_t count) {
  std::vector<std::string> lines = ring.snapshot();
  std::size_t first = lines.size() > count ? lines.size() - count : 0;
  std::string joined;
  for (std::size_t i = first; i < lines.size(); ++i) {
    if (i > first) joined += " | ";
    joined += lines[i];
  }
  return joined;
}

std::string core_exit_reason(const platform::ExitStatus& status) {
  std::string code = status.code ? "Some(" + std::to_string(*status.code) + ")" : "None";
  return "xray exited, code " + code;
}

asio::awaitable<Result<CoreProcess>> launch_xray(std::shared_ptr<CoreManager> manager, const AppHandle& app,
                                                 std::filesystem::path config_path, std::uint16_t port,
                                                 std::shared_ptr<LineCapture> capture) {
  manager->recent_lines.clear();

  platform::SpawnOptions options;
  options.program = core_executable(manager->locations());
  options.args = {"run", "-config", config_path.string()};
  if (auto assets = ads_dat_path(manager->locations())) options.env.emplace_back("XRAY_LOCATION_ASSET", assets->string());
  options.out = platform::Stdio::Pipe;
  options.err_to_out = true;
  options.die_with_client = true;
  auto start = [options] { return platform::spawn(options); };
  auto child = co_await app.runtime().run_blocking(std::move(start));
  if (!child) co_return AppError::core_start(child.error().text());

  auto flags = std::make_shared<CoreFlags>();
  std::uint64_t launch = manager->next_launch();
  app.runtime().spawn(xray_watcher(WatchContext{manager, &app, std::move(capture)}, *child, (*child)->take_stdout(),
                                   flags, launch));
  CoreProcess process(config_path, *child, flags, launch);

  const CoreTimings& timings = manager->timings();
  runtime::Timers& timers = app.runtime().timers();
  auto deadline = timers.now() + timings.listen_limit;
  std::optional<std::string> failure;
  for (;;) {
    if (flags->exited.load()) {
      failure = "xray exited during startup";
      break;
    }
    if (co_await accepts_connection(port, timings.listen_connect_limit, timers)) break;
    if (timers.now() >= deadline) {
      failure = "timed out waiting for xray to listen";
      break;
    }
    co_await timers.async_sleep(timings.listen_poll, use_tuple);
  }
  if (failure) {
    std::string lines = recent_core_lines(manager->recent_lines, 8);
    process.stop();
    co_return AppError::core_start(*failure + ". " + lines);
  }
  co_return std::move(process);
}

}  // namespace velmora
