/*
 * Registers the troubleshooting commands as coroutines: each spec leaves the synchronous handler
 * null and supplies an awaitable one. run_checks hands the core manager and app to ChecksRunner.
 * debug_report builds support text from the diagnostics facts and the debug log, then redacts it.
 * show_terminal takes a required boolean "on".
 */
#include "app/commands.hpp"
#include "app/diagnostics.hpp"
#include "app/terminal_window.hpp"
#include "connection/core_manager.hpp"
#include "connection/services.hpp"
#include "diagnostics/checks/check_verdicts.hpp"
#include "diagnostics/checks/run_checks.hpp"
#include "diagnostics/redaction/redactor.hpp"
#include "diagnostics/support/support_report.hpp"
#include "runtime/service.hpp"

namespace velmora {

namespace {

boost::asio::awaitable<CommandResult> run_checks_command(AppHandle& app, json) {
  auto runner = service<ChecksRunner>(app);
  co_return checks_to_json(co_await runner->run(services(app).manager, app));
}

boost::asio::awaitable<CommandResult> debug_report_command(AppHandle& app, json) {
  auto manager = services(app).manager;
  // The facts are gathered first; the redactor is built only after they are available.
  DiagnosticsSnapshot facts = co_await diagnostics(manager, app);
  auto redactor = Redactor::make(app, *manager);
  // If the redactor cannot be built, the command returns its error, and no report text is produced
  // or returned.
  if (!redactor) co_return redactor.error();
  const std::string text = support_report_text(facts, services(app).debug->logs_snapshot());
  co_return ordered_json(redactor->redact(text));
}

boost::asio::awaitable<CommandResult> show_terminal_command(AppHandle& app, json args) {
  // The spec declares "on" as a Bool argument, so this reads it without a fallback.
  Status shown = co_await show_terminal(app, args.at("on").get<bool>());
  if (!shown) co_return shown.error();
  // A successful toggle answers null.
  co_return ordered_json(nullptr);
}

}  // namespace

void add_troubleshooting_commands(CommandTable& table) {
  using S = StateParam;
  table.emplace("run_checks", CommandSpec{{}, {S::CoreManager, S::Debug}, nullptr, run_checks_command});
  table.emplace("debug_report", CommandSpec{{}, {S::CoreManager, S::Debug}, nullptr, debug_report_command});
  table.emplace("show_terminal", CommandSpec{{{"on", ArgKind::Bool}}, {}, nullptr, show_terminal_command});
}

}  // namespace velmora
