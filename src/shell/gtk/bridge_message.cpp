/*
 * Turns the page's posted JSON text into one of four message kinds and formats command answers
 * back as reply JSON. A message must be an object with a string kind. Only invoke carries data: a
 * nonempty string cmd and an args object, where a missing or null args becomes "{}".
 */
#include "shell/gtk/bridge_message.hpp"

#include "util/strict_json.hpp"

namespace velmora::shell::gtk {

Result<BridgeMessage, std::string> parse_bridge_message(std::string_view json_text) {
  auto parsed = parse_strict_json(json_text);
  if (!parsed) return std::string("invalid bridge message");
  const json& message = parsed.value();
  if (!message.is_object()) return std::string("invalid bridge message");
  auto kind = message.find("kind");
  if (kind == message.end() || !kind->is_string()) return std::string("invalid bridge message");

  const auto& name = kind->get_ref<const std::string&>();
  // These three kinds ignore every other field of the message.
  if (name == "minimize") return BridgeMessage(MinimizeMessage{});
  if (name == "close") return BridgeMessage(CloseMessage{});
  if (name == "drag") return BridgeMessage(DragMessage{});
  if (name != "invoke") return std::string("unknown bridge message");

  auto cmd = message.find("cmd");
  if (cmd == message.end() || !cmd->is_string() || cmd->get_ref<const std::string&>().empty()) {
    return std::string("invalid command name");
  }
  auto args = message.find("args");
  if (args != message.end() && !args->is_object() && !args->is_null()) {
    return std::string("command arguments must be an object");
  }
  std::string args_json = args == message.end() || args->is_null() ? "{}" : dump_compact(*args);
  return BridgeMessage(InvokeMessage{cmd->get<std::string>(), std::move(args_json)});
}

std::string reply_text(const CommandAnswer& answer) {
  // The error string is escaped by serialising it as a JSON value. A success's json text is
  // spliced in unchanged, so it must already be valid JSON, and empty text stands for null.
  if (!answer.ok) return "{\"ok\":false,\"error\":" + dump_compact(json(answer.error)) + "}";
  return "{\"ok\":true,\"value\":" + (answer.json.empty() ? std::string("null") : answer.json) + "}";
}

}  // namespace velmora::shell::gtk
