#include "app/commands.hpp"
#include "app/setup.hpp"
#include "connection/core_manager.hpp"
#include "connection/services.hpp"
#include "diagnostics/export/log_csv.hpp"
#include "log/debug_state.hpp"
#include "diagnostics/redaction/redactor.hpp"
#include "diagnostics/report/report_queue.hpp"
#include "platform/known_folders.hpp"
#include "runtime/service.hpp"
#include "util/unicode_text.hpp"

namespace velmora {
namespace {

// What `send_report` answers: true when the service took the report, false when it was kept to be
// sent at the next start, "refused" when the service (or the size cap) refused it for good, and
// "not_kept" when it could be neither sent nor kept.
boost::asio::awaitable<CommandResult> send_report(AppHandle& app, json args) {
  auto folder = app_data_dir();
  if (!folder) co_return folder.error();
  // Posted exactly as the page gives it: the network report was filtered when it was made, and
  // keeps the test servers' addresses on purpose.
  const std::string text = args["text"].get<std::string>();
  if (text.size() > kMaxReportBytes) co_return ordered_json("refused");

  const ReportTarget target = ReportTarget::of(*service<Endpoints>(app));
  const ReportOutcome outcome = co_await post_report(target, text, false);
  if (outcome == ReportOutcome::Accepted) co_return ordered_json(true);
  if (outcome == ReportOutcome::Refused) co_return ordered_json("refused");
  if (queue_report(*folder, text, unix_millis_now())) co_return ordered_json(false);
  co_return ordered_json("not_kept");
}

CommandResult export_log_csv(AppHandle& app, const json& args) {
  auto downloads = platform::KnownFolders::downloads();
  if (!downloads) return AppError::internal("unknown path");
  const std::vector<LogEntry> log = services(app).debug->logs_snapshot();
  auto redactor = Redactor::make(app, *services(app).manager);
  if (!redactor) return redactor.error();
  const std::string csv = log_csv(log, *redactor);
  std::optional<std::string> stamp;
  if (const auto it = args.find("stamp"); it != args.end() && it->is_string()) stamp = it->get<std::string>();
  auto path = write_log_export(*downloads, export_stamp(stamp, unix_millis_now()), csv);
  if (!path) return path.error();
  return ordered_json(utf8_lossy(path->native()));
}

}  // namespace

void add_report_commands(CommandTable& table) {
  using S = StateParam;
  table.emplace("send_report", CommandSpec{{{"text", ArgKind::String}}, {}, nullptr, send_report});
  table.emplace("export_log_csv",
                CommandSpec{{{"stamp", ArgKind::OptionalString}}, {S::CoreManager, S::Debug}, export_log_csv, nullptr});
}

}  // namespace velmora
