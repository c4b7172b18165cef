/*
 * Checks each call of the page against the command table and runs its body. invoke looks up the
 * name, parses the argument text, checks each declared argument with check_arg and the needed
 * managed state with state_registered, and answers the first refusal at once. A call that passes
 * runs its inline body on the calling thread or its task body as a runtime coroutine, and
 * answer_of turns the result into the shell's answer.
 */
#include "app/command_bridge.hpp"

#include <boost/asio/co_spawn.hpp>

#include "account/credential_storage.hpp"
#include "app/split_cleaning.hpp"
#include "connection/core_manager.hpp"
#include "connection/services.hpp"
#include "platform/autostart.hpp"
#include "log/debug_state.hpp"
#include "runtime/runtime.hpp"
#include "settings/prefs.hpp"
#include "settings/prefs_json.hpp"
#include "settings/settings.hpp"
#include "update/pending_update.hpp"

namespace velmora {
namespace {

using shell::CommandAnswer;

// A check of one argument; its failure is the text after "invalid args `<key>` for command `<name>`: ".
using ArgCheck = Result<void, std::string>;

ArgCheck expect(bool holds, const char* failure) { return holds ? ArgCheck() : ArgCheck(std::string(failure)); }

// Counts bytes, not characters: with max 256, a 300-byte text fails as "invalid length 300,
// expected at most 256 bytes".
ArgCheck check_length(std::size_t bytes, std::size_t max) {
  if (bytes <= max) return {};
  return "invalid length " + std::to_string(bytes) + ", expected at most " + std::to_string(max) + " bytes";
}

// The entry count is capped before any entry is read, and a non-array and a non-string entry share
// one wrong-type text.
ArgCheck check_split_list(const json& v, const char* list) {
  const std::string wrong_type = std::string("invalid type: `") + list + "` must be an array of strings";
  if (!v.is_array()) return wrong_type;
  if (v.size() > kMaxSplitEntries)
    return std::string("invalid length ") + std::to_string(v.size()) + ", expected at most " +
           std::to_string(kMaxSplitEntries) + " entries in `" + list + "`";
  for (const auto& e : v) {
    if (!e.is_string()) return wrong_type;
    if (auto checked = check_length(e.get_ref<const std::string&>().size(), kMaxSplitEntryBytes); !checked)
      return checked.error() + " for an entry of `" + list + "`";
  }
  return {};
}

// The length cap applies to any string value before its kind is checked. For Split, the mode and
// both lists are optional, and only the keys present are checked.
ArgCheck check_arg(const json& v, const ArgSpec& arg) {
  if (v.is_string()) {
    if (auto checked = check_length(v.get_ref<const std::string&>().size(), arg.max_bytes); !checked) return checked;
  }
  switch (arg.kind) {
    case ArgKind::Bool:
      return expect(v.is_boolean(), "invalid type: expected a boolean");
    case ArgKind::OptionalBool:
      return expect(v.is_boolean() || v.is_null(), "invalid type: expected a boolean");
    case ArgKind::String:
      return expect(v.is_string(), "invalid type: expected a string");
    case ArgKind::OptionalString:
      return expect(v.is_string() || v.is_null(), "invalid type: expected a string");
    case ArgKind::RouteMode: {
      auto name = enum_spelling(v);
      return expect(name && route_mode_from_json_name(*name), "unknown variant, expected `stealth` or `speed`");
    }
    case ArgKind::RouteVia: {
      auto name = enum_spelling(v);
      return expect(name && route_via_from_json_name(*name),
                    "unknown variant, expected one of `auto`, `direct`, `cdn`, `hysteria`, `stealthHy`, `hybrid`, "
                    "`chain`");
    }
    case ArgKind::Split: {
      if (!v.is_object()) return std::string("invalid type: expected a split object");
      if (v.contains("mode")) {
        auto name = enum_spelling(v["mode"]);
        if (!name || !split_mode_from_json_name(*name))
          return std::string("unknown variant, expected one of `off`, `exclude`, `include`");
      }
      for (const char* list : {"sites", "apps"}) {
        if (!v.contains(list)) continue;
        if (auto checked = check_split_list(v[list], list); !checked) return checked;
      }
      return {};
    }
  }
  return {};
}

// The three service-backed parameters share one check, so they pass or fail together.
bool state_registered(const AppHandle& app, StateParam p) {
  switch (p) {
    case StateParam::CoreManager:
    case StateParam::Settings:
    case StateParam::Debug:
      return services_registered(app);
    case StateParam::LastNetworkTest:
      return app.state<LastNetworkTest>() != nullptr;
    case StateParam::PendingUpdate:
      return app.state<PendingUpdate>() != nullptr;
    case StateParam::Credentials:
      return app.state<account::CredentialStorage>() != nullptr;
    case StateParam::Autostart:
      return app.state<platform::Autostart>() != nullptr;
  }
  return false;
}

std::string_view state_name(StateParam p) {
  switch (p) {
    case StateParam::CoreManager:
      return "state";
    case StateParam::Settings:
      return "settings";
    case StateParam::Debug:
      return "debug";
    case StateParam::LastNetworkTest:
      return "last";
    case StateParam::PendingUpdate:
      return "pending";
    case StateParam::Credentials:
      return "credentials";
    case StateParam::Autostart:
      return "autostart";
  }
  return "";
}

// A success carries the compact JSON dump, and a failure carries command_error's text.
CommandAnswer answer_of(const CommandResult& result) {
  if (result) return CommandAnswer{true, dump_compact(*result), {}};
  return CommandAnswer{false, {}, command_error(result.error())};
}

}  // namespace

std::string command_error(const AppError& error) { return error.message(); }

bool CommandBridge::stores_setting(std::string_view command) const {
  auto it = table_.find(command);
  return it != table_.end() && it->second.stores_setting;
}

// Replies exactly once on every path. It returns false only for an unknown name, and true even
// when the arguments or the state are refused.
bool CommandBridge::invoke(const std::string& command, const std::string& args_json, shell::CommandReply reply) {
  auto it = table_.find(command);
  if (it == table_.end()) {
    reply(CommandAnswer{false, {}, "command " + command + " not found"});
    return false;
  }
  const CommandSpec& spec = it->second;

  // An empty argument text counts as an empty object.
  auto parsed = parse_strict_json(args_json.empty() ? "{}" : args_json);
  json args = parsed && parsed->is_object() ? std::move(*parsed) : json::object();
  if (!parsed || !args.is_object()) {
    reply(CommandAnswer{false, {}, "invalid args for command `" + command + "`: expected an object"});
    return true;
  }
  // Keys the spec does not list are left unchecked. The first failing argument, in spec order,
  // gives the answer.
  for (const ArgSpec& arg : spec.args) {
    std::string key(arg.key);
    bool optional = arg.kind == ArgKind::OptionalBool || arg.kind == ArgKind::OptionalString;
    // For a required kind, null counts as absent and answers "missing required key". For an
    // optional kind, null falls through to check_arg, which accepts it.
    if (!args.contains(key) || (args[key].is_null() && !optional)) {
      if (optional) continue;
      reply(CommandAnswer{false, {}, "command " + command + " missing required key " + key});
      return true;
    }
    if (auto checked = check_arg(args[key], arg); !checked) {
      reply(CommandAnswer{false, {}, "invalid args `" + key + "` for command `" + command + "`: " + checked.error()});
      return true;
    }
  }
  // State is checked only after every argument passes, so a bad argument is reported even when the
  // state is missing.
  for (StateParam p : spec.states) {
    if (!state_registered(app_, p)) {
      reply(CommandAnswer{
          false, {}, "state not managed for field `" + std::string(state_name(p)) + "` on command `" + command + "`"});
      return true;
    }
  }

  // An inline body wins when a spec sets both, and its reply is sent before invoke returns.
  if (spec.inline_body) {
    reply(answer_of(spec.inline_body(app_, args)));
    return true;
  }
  TaskBody body = spec.task_body;
  AppHandle& app = app_;
  // The coroutine lambda takes everything as parameters, which live in the coroutine frame,
  // because captures would sit in the temporary lambda that is destroyed at the end of this
  // statement. The reply comes after invoke returns, so app_ must outlive every spawned task.
  app_.runtime().spawn(
      [](TaskBody body, AppHandle& app, json args, shell::CommandReply reply) -> boost::asio::awaitable<void> {
        CommandResult result = co_await body(app, std::move(args));
        reply(answer_of(result));
      }(std::move(body), app, std::move(args), std::move(reply)));
  return true;
}

}  // namespace velmora
