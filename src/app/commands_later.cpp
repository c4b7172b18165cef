#include "app/commands.hpp"

namespace velmora {

// Commands whose features land in later work answer "internal: not available in this build"; the
// arguments are still checked, so the page sees the same refusals it will see later.
void add_later_commands(CommandTable& table) {
  auto task = [](std::vector<ArgSpec> args, std::vector<StateParam> states) {
    return CommandSpec{std::move(args), std::move(states), nullptr,
                       [](AppHandle&, json) -> boost::asio::awaitable<CommandResult> { co_return not_available(); }};
  };
  using S = StateParam;
  table.emplace("check_update", task({{"strict", ArgKind::OptionalBool}}, {S::PendingUpdate}));
  table.emplace("install_update", task({}, {S::PendingUpdate}));
}

}  // namespace velmora
