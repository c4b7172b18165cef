/*
 * Registers the preference commands. Readers build JSON from the stored Prefs, and setters, marked
 * with stores_setting, save through the settings service. Setters for plain preferences are
 * generated from the preference table and the rest are written out. Every body relies on the
 * bridge having checked its arguments, so enum names and types are read without further checks.
 */
#include <chrono>

#include "app/commands.hpp"
#include "app/place_names.hpp"
#include "app/split_cleaning.hpp"
#include "app/tray.hpp"
#include "app/window_shell.hpp"
#include "connection/core_manager.hpp"
#include "connection/services.hpp"
#include "diagnostics/monitor/debug_monitor.hpp"
#include "platform/autostart.hpp"
#include "runtime/service.hpp"
#include "settings/pref_table.hpp"
#include "settings/prefs_json.hpp"
#include "settings/settings.hpp"
#include "util/endpoints.hpp"

namespace velmora {
namespace {

using S = StateParam;

// What the page can mean by these texts, with room to spare: a notice id is at most 64 bytes, and a
// place is the remark or host of one stored link. Anything longer would be rewritten into
// settings.json at every later change.
constexpr std::size_t kMaxNoticeIdBytes = 256;
constexpr std::size_t kMaxPlaceBytes = 8192;

// Falls back from the user's language to English, then to an empty text. For example, language
// "ru" with only "en" and "zh" texts shows the English one.
std::string localized_text(const std::map<std::string, std::string>& texts, const std::string& lang) {
  if (auto it = texts.find(lang); it != texts.end()) return it->second;
  if (auto it = texts.find("en"); it != texts.end()) return it->second;
  return {};
}

// Clamps a clock before the epoch to 0 rather than letting it wrap in the unsigned cast.
std::uint64_t unix_seconds_now() {
  auto s =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

// Saves one change; a failed save answers "internal: <system message>" and keeps the change.
CommandResult save(AppHandle& app, const std::function<void(Prefs&)>& change) {
  auto saved = services(app).settings->update(change);
  if (!saved) return AppError::internal(saved.error());
  return ordered_json(nullptr);
}

// The bridge has checked the spelling before the body runs.
std::string enum_name(const json& v) { return *enum_spelling(v); }

// The argument of a preference's own setter, and how the checked argument becomes its value.
ArgSpec setter_arg(const Pref<bool>&) { return {"on", ArgKind::Bool}; }
ArgSpec setter_arg(const Pref<RouteMode>&) { return {"mode", ArgKind::RouteMode}; }
ArgSpec setter_arg(const Pref<RouteVia>&) { return {"via", ArgKind::RouteVia}; }
// Each overload matches one setter_arg kind, so the value is read in the shape the bridge has
// already checked.
bool setter_value(const json& v, const Pref<bool>&) { return v.get<bool>(); }
RouteMode setter_value(const json& v, const Pref<RouteMode>&) { return *route_mode_from_json_name(enum_name(v)); }
RouteVia setter_value(const json& v, const Pref<RouteVia>&) { return *route_via_from_json_name(enum_name(v)); }

// A command that stores what the user chose.
CommandSpec setting(std::vector<ArgSpec> args, std::vector<StateParam> states, InlineBody body) {
  // The aggregate leaves task_body empty, so every setting runs inline.
  CommandSpec spec{std::move(args), std::move(states), std::move(body)};
  spec.stores_setting = true;
  return spec;
}

// The command that sets one preference alone.
template <class T>
CommandSpec pref_setter(const Pref<T>& row) {
  // The key is the string_view literal from setter_arg, so the body can keep it, and row is copied
  // into the body.
  ArgSpec arg = setter_arg(row);
  return setting({arg}, {S::Settings}, [row, key = arg.key](AppHandle& app, const json& args) {
    T value = setter_value(args[key], row);
    return save(app, [&](Prefs& p) { p.*(row.member) = value; });
  });
}

CommandResult set_language(AppHandle& app, const json& args) {
  std::string lang = args["lang"].get<std::string>();
  // Any language other than zh and ru is stored as en; for example, "de" becomes "en".
  if (lang != "zh" && lang != "ru") lang = "en";
  auto saved = services(app).settings->update([&](Prefs& p) { p.language = lang; });
  if (!saved) return AppError::internal(saved.error());
  // The tray texts are redone only after a successful save, and then the tray is refreshed with
  // the manager's current status.
  retext_tray_items(app);
  update_tray(app, services(app).manager->status_snapshot());
  return ordered_json(nullptr);
}

CommandResult get_notice(AppHandle& app, const json&) {
  Prefs p = services(app).settings->get();
  if (!p.notice) return ordered_json(nullptr);
  const Notice& n = *p.notice;
  // A notice whose until time has been reached is hidden: with until 1000, it shows at second 999
  // but not at 1000.
  if (n.until && unix_seconds_now() >= *n.until) return ordered_json(nullptr);
  // A dismissal hides only the notice with that id, so a new notice shows again.
  if (p.noticeDismissed && *p.noticeDismissed == n.id) return ordered_json(nullptr);
  return ordered_json{{"id", n.id}, {"text", localized_text(n.text, p.language)}};
}

CommandResult get_prefs(AppHandle& app, const json&) {
  ordered_json out = prefs_to_json(services(app).settings->get());
  // A failed autostart query reads as off rather than failing the whole answer.
  out["autostart"] = service<platform::Autostart>(app)->is_enabled().value_or(false);
  return out;
}

CommandResult set_autostart(AppHandle& app, const json& args) {
  bool on = args["on"].get<bool>();
  auto& manager = *service<platform::Autostart>(app);
  auto changed = on ? manager.enable() : manager.disable();
  if (!changed) return AppError::internal(changed.error());
  // Answers the state read back after the change, or the requested one when it cannot be read.
  return ordered_json(manager.is_enabled().value_or(on));
}

CommandResult open_site(AppHandle& app, const json& args) {
  std::string page = args["page"].get<std::string>();
  // Only the buy page is known; any other name answers an internal error without opening anything.
  if (page != "buy") return AppError::internal("unknown page " + page);
  const std::string host = service<Endpoints>(app)->site_host;
  if (auto opened = window_shell(app).open_url("https://" + host + "/#get"); !opened) return opened.error();
  return ordered_json(nullptr);
}

ordered_json split_view(const Split& split, const std::vector<std::string>& rejected) {
  ordered_json out = split_to_json(split);
  // rejected is what clean_split put aside on a set, and it is empty on get_split.
  out["appsSupported"] = true;
  out["rejected"] = rejected;
  return out;
}

CommandResult set_split(AppHandle& app, const json& args) {
  const json& in = args["split"];
  Split typed;
  // Keys the page left out keep the Split defaults, and the bridge has checked every key that is
  // present.
  if (in.contains("mode")) typed.mode = *split_mode_from_json_name(enum_name(in["mode"]));
  if (in.contains("sites")) typed.sites = in["sites"].get<std::vector<std::string>>();
  if (in.contains("apps")) typed.apps = in["apps"].get<std::vector<std::string>>();
  CleanedSplit cleaned = clean_split(typed);
  // The check runs on the cleaned lists, so an include split whose entries all end up rejected is
  // refused too, and nothing is saved.
  if (cleaned.split.mode == SplitMode::Include && cleaned.split.sites.empty() && cleaned.split.apps.empty())
    return AppError::include_empty();
  auto saved = services(app).settings->update([&](Prefs& p) { p.split = cleaned.split; });
  if (!saved) return AppError::internal(saved.error());
  return split_view(cleaned.split, cleaned.rejected);
}

}  // namespace

void add_preference_commands(CommandTable& table) {
  table.emplace("get_prefs", CommandSpec{{}, {S::Settings}, get_prefs});
  for_each_pref([&](const auto& row) {
    // Only rows whose type has a setter_arg overload (bool, RouteMode, RouteVia) get a generated
    // setter, because the requires test drops the others at compile time. A row with an empty
    // setter name gets no command.
    if constexpr (requires { setter_arg(row); }) {
      if (!row.setter.empty()) table.emplace(std::string(row.setter), pref_setter(row));
    }
  });
  table.emplace("set_debug", setting({{"on", ArgKind::Bool}}, {S::Settings}, [](AppHandle& app, const json& args) {
                  bool on = args["on"].get<bool>();
                  auto saved = save(app, [&](Prefs& p) { p.debug = on; });
                  // The monitor is started after every successful save, whether debug was turned
                  // on or off.
                  if (saved) start_debug_monitor(app);
                  return saved;
                }));
  table.emplace("set_language", setting({{"lang", ArgKind::String}}, {S::Settings}, set_language));
  table.emplace("dismiss_notice", setting({{"id", ArgKind::String, kMaxNoticeIdBytes}}, {S::Settings},
                                          [](AppHandle& app, const json& args) {
                                            std::string id = args["id"].get<std::string>();
                                            return save(app, [&](Prefs& p) { p.noticeDismissed = id; });
                                          }));
  table.emplace("set_place", setting({{"place", ArgKind::OptionalString, kMaxPlaceBytes}}, {S::Settings},
                                     [](AppHandle& app, const json& args) {
                                       std::optional<std::string> place;
                                       // An absent or null place clears the stored place.
                                       if (args.contains("place") && args["place"].is_string())
                                         place = args["place"].get<std::string>();
                                       return save(app, [&](Prefs& p) { p.place = place; });
                                     }));
  table.emplace("get_places",
                CommandSpec{{}, {S::Settings, S::Credentials}, [](AppHandle& app, const json&) -> CommandResult {
                              auto place = services(app).settings->get().place;
                              return ordered_json{{"places", place_names(*service<account::CredentialStorage>(app))},
                                                  {"place", place ? ordered_json(*place) : ordered_json(nullptr)}};
                            }});
  table.emplace("get_split", CommandSpec{{}, {S::Settings}, [](AppHandle& app, const json&) -> CommandResult {
                                           return split_view(services(app).settings->get().split, {});
                                         }});
  table.emplace("set_split", setting({{"split", ArgKind::Split}}, {S::Settings}, set_split));
  table.emplace("get_notice", CommandSpec{{}, {S::Settings}, get_notice});
  table.emplace("set_autostart", setting({{"on", ArgKind::Bool}}, {S::Autostart}, set_autostart));
  // Lists no state: Endpoints is not a StateParam, so the bridge does not check it.
  table.emplace("open_site", CommandSpec{{{"page", ArgKind::String}}, {}, open_site});
}

}  // namespace velmora
