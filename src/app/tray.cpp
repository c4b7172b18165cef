/*
 * Keeps the tray's menu text and tooltip in step with the connection status, in English, Chinese
 * or Russian. build_tray fills the menu with the not-connected texts and registers TrayItems.
 * update_tray maps each CoreStatus to a status line, a toggle text and whether the toggle is
 * enabled, then posts those changes to the window shell. retext_tray_items redoes the open and
 * quit items after a language change. Until TrayItems exists with a tray, both update functions
 * return without doing anything.
 */
#include "app/tray.hpp"

#include <array>

#include "app/tray_actions.hpp"
#include "app/window_shell.hpp"
#include "connection/core_manager.hpp"
#include "connection/services.hpp"
#include "settings/current_settings.hpp"

namespace velmora {
namespace {

struct Label {
  std::string_view key, en, zh, ru;
};

constexpr std::array<Label, 7> labels{{
    {"notConnected", "Not connected", "未连接", "Не подключено"},
    {"connecting", "Connecting…", "正在连接…", "Подключение…"},
    {"connected", "Connected", "已连接", "Подключено"},
    {"reconnecting", "Reconnecting…", "正在重新连接…", "Переподключение…"},
    {"connect", "Connect", "连接", "Подключиться"},
    {"disconnect", "Disconnect", "断开连接", "Отключиться"},
    {"tryAgain", "Try again", "重试", "Повторить"},
}};

// Any language other than "zh" or "ru", including an empty one, gets the English text.
std::string pick(std::string_view lang, std::string_view en, std::string_view zh, std::string_view ru) {
  return std::string(lang == "zh" ? zh : lang == "ru" ? ru : en);
}

struct TrayView {
  std::string line;
  std::string toggle;
  bool toggle_enabled;
};

// Only Connecting disables the toggle. Connected appends the server to the line, as "Connected · "
// followed by c.server. The error line is the one text not looked up in labels.
TrayView view_of(const CoreStatus& status, const std::string& lang) {
  struct Visitor {
    const std::string& lang;
    TrayView operator()(const Disconnected&) const {
      return {tray_label("notConnected", lang), tray_label("connect", lang), true};
    }
    TrayView operator()(const Connecting&) const {
      return {tray_label("connecting", lang), tray_label("connect", lang), false};
    }
    TrayView operator()(const Connected& c) const {
      return {tray_label("connected", lang) + " · " + c.server, tray_label("disconnect", lang), true};
    }
    TrayView operator()(const Reconnecting&) const {
      return {tray_label("reconnecting", lang), tray_label("disconnect", lang), true};
    }
    TrayView operator()(const ErrorStatus&) const {
      return {pick(lang, "Couldn't connect", "连接失败", "Не удалось подключиться"), tray_label("tryAgain", lang),
              true};
    }
  };
  return std::visit(Visitor{lang}, status);
}

}  // namespace

// Any stored language other than zh or ru falls back to "en".
std::string tray_lang(const AppHandle& app) {
  std::string lang = current_settings(app).language;
  return lang == "zh" || lang == "ru" ? lang : "en";
}

// An unknown key gives an empty string, not an error.
std::string tray_label(std::string_view key, std::string_view lang) {
  for (const auto& l : labels)
    if (l.key == key) return pick(lang, l.en, l.zh, l.ru);
  return {};
}

std::string tray_open_text(std::string_view lang) {
  return pick(lang, "Open velmora", "打开 velmora", "Открыть velmora");
}
std::string tray_quit_text(std::string_view lang) { return pick(lang, "Quit velmora", "退出 velmora", "Выход"); }

// The handlers keep app by reference, so the tray must not outlive the app.
Status build_tray(AppHandle& app, shell::Tray& tray) {
  std::string lang = tray_lang(app);
  tray.set_menu(
      {
          {"status", tray_label("notConnected", lang), false, false},
          {"toggle", tray_label("connect", lang), true, true},
          {"open", tray_open_text(lang), true, false},
          {"quit", tray_quit_text(lang), true, true},
      },
      [&app](std::string_view id) { on_tray_menu_event(app, id); });
  tray.set_activate_handler([&app] { show_main_window(app); });
  tray.set_tooltip("velmora: " + tray_label("notConnected", lang));
  app.manage(std::make_shared<TrayItems>(TrayItems{&tray}));
  // A tray built after start-up shows where a session already is (a takeover after a restart).
  if (services_registered(app)) update_tray(app, services(app).manager->status_snapshot());
  return {};
}

// The view is built on the caller's thread, and only the tray pointer and the finished texts go
// into the post.
void update_tray(const AppHandle& app, const CoreStatus& status) {
  auto items = app.state<TrayItems>();
  if (!items || !items->tray) return;
  TrayView view = view_of(status, tray_lang(app));
  shell::Tray* tray = items->tray;
  window_shell(app).post([tray, view = std::move(view)] {
    tray->set_item_text("status", view.line);
    tray->set_item_text("toggle", view.toggle);
    tray->set_item_enabled("toggle", view.toggle_enabled);
    tray->set_tooltip("velmora: " + view.line);
  });
}

// Calls the tray directly, without a post, so it must run on the main thread.
void retext_tray_items(const AppHandle& app) {
  auto items = app.state<TrayItems>();
  if (!items || !items->tray) return;
  std::string lang = tray_lang(app);
  items->tray->set_item_text("open", tray_open_text(lang));
  items->tray->set_item_text("quit", tray_quit_text(lang));
}

}  // namespace velmora
