#pragma once
#include <boost/asio/awaitable.hpp>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/app_handle.hpp"
#include "shell/shell.hpp"
#include "util/result.hpp"
#include "util/strict_json.hpp"

namespace velmora {

// How a command's JSON argument is read before the body runs.
enum class ArgKind { Bool, OptionalBool, String, OptionalString, RouteMode, RouteVia, Split };

struct ArgSpec {
  std::string_view key;
  ArgKind kind;
  // The longest text accepted, in bytes: a longer one is refused before the command does any work.
  std::size_t max_bytes = std::numeric_limits<std::size_t>::max();
};

// Managed state a command needs; the bridge refuses the call when it is not registered.
// Credentials and Autostart are the platform's, registered before setup.
enum class StateParam { CoreManager, Settings, Debug, LastNetworkTest, PendingUpdate, Credentials, Autostart };

using CommandResult = Result<ordered_json>;
using InlineBody = std::function<CommandResult(AppHandle& app, const json& args)>;
using TaskBody = std::function<boost::asio::awaitable<CommandResult>(AppHandle& app, json args)>;

struct CommandSpec {
  std::vector<ArgSpec> args;
  std::vector<StateParam> states;
  InlineBody inline_body;  // runs on the main thread
  TaskBody task_body;      // spawned on the async runtime
  // Stores a setting of the user's: still carried out while the windows close at quit, so that a
  // choice made just before it is what the next start shows.
  bool stores_setting = false;
};

using CommandTable = std::map<std::string, CommandSpec, std::less<>>;

// The command's error value: the AppError's message as the string the web UI receives.
std::string command_error(const AppError& error);

// Receives every call of the page: checks the name, the arguments and the state, then runs the
// command inline or as a task and answers exactly once. Returns whether the name was known.
class CommandBridge {
 public:
  CommandBridge(AppHandle& app, CommandTable table) : app_(app), table_(std::move(table)) {}

  bool invoke(const std::string& command, const std::string& args_json, shell::CommandReply reply);
  bool knows(std::string_view command) const { return table_.find(command) != table_.end(); }
  bool stores_setting(std::string_view command) const;
  std::size_t size() const { return table_.size(); }

 private:
  AppHandle& app_;
  CommandTable table_;
};

}  // namespace velmora
