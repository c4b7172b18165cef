#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "app/commands.hpp"
#include "fuzz/require.hpp"
#include "runtime/runtime.hpp"
#include "shell/gtk/bridge_message.hpp"
#include "shell/headless/headless_shell.hpp"

// What must hold for any message the page posts: the message reader of the window shell, then the
// command bridge's checks of the name and the arguments. Shared by the fuzz target and the unit test
// that replays its corpus.
namespace velmora::fuzz {

// Every command of the client with its real argument rules, but with no state required and a body
// that answers the arguments it was given: the bridge's own checks decide each call.
inline CommandTable echo_command_table() {
  CommandTable table = make_command_table();
  for (auto& [name, spec] : table) {
    spec.states.clear();
    spec.task_body = nullptr;
    spec.inline_body = [](AppHandle&, const json& args) -> CommandResult { return ordered_json(args); };
  }
  return table;
}

inline bool is_optional(ArgKind kind) { return kind == ArgKind::OptionalBool || kind == ArgKind::OptionalString; }

inline void check_bridge_message(std::string_view text) {
  const auto message = shell::gtk::parse_bridge_message(text);
  if (!parse_strict_json(text)) require(!message.ok(), "a message that is not strict JSON is refused");
  if (!message) {
    require(parse_strict_json(shell::gtk::reply_text({false, {}, message.error()})).ok(), "a refusal is sent as JSON");
    return;
  }
  const auto* invoke = std::get_if<shell::gtk::InvokeMessage>(&*message);
  if (!invoke) return;
  const auto args = parse_strict_json(invoke->args_json);
  require(args.ok() && args->is_object(), "the arguments handed on are an object");

  static shell::HeadlessShell shell;
  static runtime::Runtime runtime(1, 1);
  static AppHandle app(shell, runtime, "0.0.0");
  static CommandBridge bridge(app, echo_command_table());
  int replies = 0;
  std::optional<shell::CommandAnswer> answer;
  const bool known = bridge.invoke(invoke->command, invoke->args_json, [&](shell::CommandAnswer a) {
    ++replies;
    answer = std::move(a);
  });
  require(replies == 1, "every call is answered once");
  require(known || !answer->ok, "an unknown command is refused");
  require(parse_strict_json(shell::gtk::reply_text(*answer)).ok(), "the reply is JSON");
  if (!answer->ok) return;
  const auto echoed = parse_strict_json(answer->json);
  require(echoed.ok() && *echoed == *args, "the body gets the arguments as sent");
  static const CommandTable commands = make_command_table();
  for (const ArgSpec& arg : commands.at(invoke->command).args) {
    const auto it = args->find(std::string(arg.key));
    require(is_optional(arg.kind) || (it != args->end() && !it->is_null()), "a required argument is present");
  }
}

}  // namespace velmora::fuzz
