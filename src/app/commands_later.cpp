#include "app/commands.hpp"

namespace velmora {

// Commands whose features land in later work answer "internal: not available in this build"; the
// arguments are still checked, so the page sees the same refusals it will see later.
void add_later_commands(CommandTable& table) {
  auto task = [](std::vector<ArgSpec> args, std::vector<StateParam> states) {
    return CommandSpec{std::move(args), std::move(states), nullptr,
                       [](AppHandle&, json) -> boost::asio::awaitable<CommandResult> { co_return not_available(); }};
  };
  auto inline_cmd = [](std::vector<ArgSpec> args, std::vector<StateParam> states) {
    return CommandSpec{std::move(args), std::move(states), [](AppHandle&, const json&) { return not_available(); },
                       nullptr};
  };
  using S = StateParam;
  table.emplace("export_log_csv", inline_cmd({{"stamp", ArgKind::OptionalString}}, {}));
  table.emplace("network_test", task({}, {S::CoreManager}));
  table.emplace("network_test_ways", task({}, {S::CoreManager}));
  table.emplace("send_report", task({{"text", ArgKind::String}}, {}));
  table.emplace("run_checks", task({}, {S::CoreManager, S::Debug}));
  table.emplace("debug_report", task({}, {S::CoreManager, S::Debug}));
  table.emplace("show_terminal", task({{"on", ArgKind::Bool}}, {}));
}

}  // namespace velmora
