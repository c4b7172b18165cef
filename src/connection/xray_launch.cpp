// The core's child process: its launch, the readiness wait and the task that follows it to its end.
#include "connection/xray_launch.hpp"

#include <algorithm>
#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <optional>
#include <vector>

#include "connection/core_locations.hpp"
#include "connection/core_manager.hpp"
#include "connection/xray_outputs.hpp"
#include "platform/process_async.hpp"
#include "runtime/app_handle.hpp"
#include "runtime/runtime.hpp"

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

// What the readiness wait of a launch learns from its watcher. Touched only on the launch's strand.
struct Readiness {
  explicit Readiness(const Strand& strand) : step(strand) {}
  // The pause between two checks of the ports; cancelled to end it early.
  asio::steady_timer step;
  // When the wait gives up, on the core start's clock.
  runtime::Timers::TimePoint deadline;
  // The core said it has started, which it does once every listener is bound.
  bool started = false;
};

struct WatchContext {
  std::shared_ptr<CoreManager> manager;
  const AppHandle* app;
  std::shared_ptr<LineCapture> capture;
  std::shared_ptr<Readiness> readiness;
};

bool is_started_line(std::string_view line) { return started_core_version(classify_xray_line(line).msg).has_value(); }

void deliver(const WatchContext& context, const std::string& text) {
  if (text.empty()) return;
  if (context.capture) context.capture->append(text);
  Readiness& readiness = *context.readiness;
  if (!readiness.started) {
    auto lines = log_lines(text);
    if (std::any_of(lines.begin(), lines.end(), is_started_line)) {
      readiness.started = true;
      readiness.step.cancel();
    }
  }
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
asio::awaitable<void> xray_watcher(WatchContext context, Strand strand, std::shared_ptr<platform::Child> child,
                                   platform::UniqueFd output, std::shared_ptr<CoreFlags> flags, std::uint64_t launch) {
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
  asio::post(strand, [readiness = context.readiness] { readiness->step.cancel(); });
  if (flags->stopping.load()) co_return;

  std::optional<std::uint64_t> generation;
  {
    auto [ec, slot] = co_await context.manager->session.async_lock(use_tuple);
    if (ec) co_return;
    const std::optional<Session>& session = *slot;
    if (session && session->process && session->process->launch() == launch) generation = session->generation;
  }
  if (!generation) co_return;
  if (auto handler = context.manager->unexpected_exit_handler.get())
    co_await handler(*generation, launch, core_exit_reason(status));
}

// True when 127.0.0.1:`port` accepts a TCP connection within `limit` (the connection is closed at once).
asio::awaitable<bool> accepts_connection(std::uint16_t port, std::chrono::milliseconds limit, runtime::Timers& timers) {
  asio::ip::tcp::socket socket(co_await asio::this_coro::executor);
  asio::ip::tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
  auto [order, connect_error, sleep_error] =
      co_await asio::experimental::make_parallel_group(socket.async_connect(endpoint, asio::deferred),
                                                       timers.async_sleep(limit, asio::deferred))
          .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  co_return order[0] == 0 && !connect_error;
}

// Waits until the core listens on every port the client will use: its "started" line says so, and
// for a core that prints no such line each port accepting a connection does. A check is cheap on
// loopback, so the step between checks is short and the wait costs about the core's own start.
// Runs on the launch's strand. Returns the reason of a failed wait.
asio::awaitable<Status> wait_until_listening(std::shared_ptr<Readiness> readiness, std::shared_ptr<CoreFlags> flags,
                                             std::vector<std::uint16_t> ports, CoreTimings timings,
                                             runtime::Timers& timers) {
  const auto deadline = readiness->deadline;
  for (;;) {
    if (flags->exited.load()) co_return AppError::core_start("xray exited during startup");
    if (readiness->started) co_return Status{};
    while (!ports.empty() && co_await accepts_connection(ports.front(), timings.listen_connect_limit, timers))
      ports.erase(ports.begin());
    if (ports.empty()) co_return Status{};
    if (timers.now() >= deadline) co_return AppError::core_start("timed out waiting for xray to listen");
    if (readiness->started || flags->exited.load()) continue;
    readiness->step.expires_after(timings.listen_poll);
    co_await readiness->step.async_wait(use_tuple);
  }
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
                                                 std::filesystem::path config_path, std::vector<std::uint16_t> ports,
                                                 std::shared_ptr<LineCapture> capture) {
  manager->recent_lines.clear();
  auto fail_before_start = [&config_path](std::string text) {
    std::error_code ignored;
    std::filesystem::remove(config_path, ignored);
    return AppError::core_start(std::move(text));
  };

  auto program = core_executable(manager->locations());
  if (!program) co_return fail_before_start(missing_core_text(manager->locations()));
  platform::SpawnOptions options;
  options.program = *program;
  options.args = {"run", "-config", config_path.string()};
  if (auto assets = ads_dat_path(manager->locations()))
    options.env.emplace_back("XRAY_LOCATION_ASSET", assets->string());
  options.out = platform::Stdio::Pipe;
  options.err_to_out = true;
  options.die_with_client = true;
  auto start = [options] { return platform::spawn(options); };
  auto child = co_await app.runtime().run_blocking(std::move(start));
  if (!child) co_return fail_before_start(child.error().text());

  Strand strand = asio::make_strand(co_await asio::this_coro::executor);
  auto readiness = std::make_shared<Readiness>(strand);
  auto flags = std::make_shared<CoreFlags>();
  std::uint64_t launch = manager->next_launch();
  // Set before the watcher can pass on a line of the core, so whatever the core said before the wait
  // gave up, it said within the limit.
  readiness->deadline = manager->timings().clock_or(app.runtime().timers()).now() + manager->timings().listen_limit;
  app.runtime().spawn(xray_watcher(WatchContext{manager, &app, std::move(capture), readiness}, strand, *child,
                                   (*child)->take_stdout(), flags, launch));
  CoreProcess process(config_path, *child, flags, launch);

  auto wait = wait_until_listening(readiness, flags, std::move(ports), manager->timings(),
                                   manager->timings().clock_or(app.runtime().timers()));
  Status listening = co_await asio::co_spawn(strand, std::move(wait), asio::use_awaitable);
  if (!listening) {
    std::string lines = recent_core_lines(manager->recent_lines, 8);
    process.stop();
    co_return AppError::core_start(listening.error().text() + ". " + lines);
  }
  co_return std::move(process);
}

}  // namespace velmora
