#include "app/command_bridge.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app/commands.hpp"
#include "runtime/runtime.hpp"
#include "shell/headless/headless_shell.hpp"

namespace velmora {
namespace {

// A command the page sends before set-up has registered what it reads is refused by the bridge by
// its declared state: never answered from a stand-in, never run into a missing service.
TEST(CommandBridgeTest, CommandsBeforeSetUpAreRefusedByTheirState) {
  shell::HeadlessShell shell;
  runtime::Runtime runtime{1, 1};
  AppHandle app{shell, runtime, "0.0.0"};
  CommandBridge bridge{app, make_command_table()};
  const std::pair<const char*, const char*> cases[] = {
      {"update_failure", "pending"},   {"check_update", "pending"},
      {"network_report_text", "last"}, {"status", "state"},
      {"get_prefs", "settings"},       {"signed_in", "credentials"},
      {"set_autostart", "autostart"},  {"restore_failure", "state"},
  };
  for (const auto& [command, field] : cases) {
    std::optional<shell::CommandAnswer> answer;
    const std::string args = std::string(command) == "set_autostart" ? R"({"on":true})" : "{}";
    ASSERT_TRUE(bridge.invoke(command, args, [&](shell::CommandAnswer a) { answer = std::move(a); })) << command;
    ASSERT_TRUE(answer) << command;
    EXPECT_FALSE(answer->ok) << command << " answered " << answer->json;
    EXPECT_EQ(answer->error, "state not managed for field `" + std::string(field) + "` on command `" + command + "`");
  }
}

}  // namespace
}  // namespace velmora
