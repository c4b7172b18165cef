/*
 * Registers the network test commands. Starting a test and listing its ways run as tasks that need
 * the core manager, while cancelling runs inline on the calling thread and needs no managed state.
 */
#include "app/commands.hpp"
#include "diagnostics/nettest/command.hpp"

namespace velmora {

void add_network_test_commands(CommandTable& table) {
  using S = StateParam;
  table.emplace(
      "network_test",
      CommandSpec{{}, {S::CoreManager}, nullptr, [](AppHandle& app, json) -> boost::asio::awaitable<CommandResult> {
                    co_return co_await nettest::network_test(app);
                  }});
  table.emplace("network_test_cancel", CommandSpec{{}, {}, [](AppHandle& app, const json&) -> CommandResult {
                                                     return nettest::cancel_network_test(app);
                                                   }});
  table.emplace(
      "network_test_ways",
      CommandSpec{{}, {S::CoreManager}, nullptr, [](AppHandle& app, json) -> boost::asio::awaitable<CommandResult> {
                    // This call is not awaited: its result is returned directly from the task.
                    co_return nettest::network_test_ways(app);
                  }});
}

}  // namespace velmora
