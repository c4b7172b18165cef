#pragma once
#include <string>
#include <string_view>
#include <variant>

#include "shell/shell.hpp"
#include "util/result.hpp"

namespace velmora::shell::gtk {

// What the page asked for in one bridge message.
struct InvokeMessage {
  std::string command;
  std::string args_json;  // always a JSON object
};
struct MinimizeMessage {};
struct CloseMessage {};
struct DragMessage {};
using BridgeMessage = std::variant<InvokeMessage, MinimizeMessage, CloseMessage, DragMessage>;

// Reads one posted message (its JSON form); the error text is what the page's promise rejects with.
Result<BridgeMessage, std::string> parse_bridge_message(std::string_view json_text);

// The reply text the page's promise receives: {"ok":true,"value":…} or {"ok":false,"error":"…"}.
std::string reply_text(const CommandAnswer& answer);

}  // namespace velmora::shell::gtk
