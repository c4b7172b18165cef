#include "app/commands.hpp"
#include "platform/running_processes.hpp"
#include "runtime/runtime.hpp"
#include "xray/running_apps.hpp"

namespace velmora {

namespace {

// Reading the process table can block on a busy system, so it runs on the blocking pool. The scan
// answers what it could read: a table it cannot read is an empty list, not a failure.
boost::asio::awaitable<CommandResult> list_apps_command(AppHandle& app, json) {
  auto job = [] {
    return xray::app_names_from_paths(platform::running_executable_paths("/proc", std::chrono::seconds(5)));
  };
  std::vector<std::string> names = co_await app.runtime().run_blocking(std::move(job));
  co_return ordered_json(names);
}

}  // namespace

void add_app_list_commands(CommandTable& table) {
  table.emplace("list_apps", CommandSpec{{}, {}, nullptr, list_apps_command});
}

}  // namespace velmora
