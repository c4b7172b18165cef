#include "shell/gtk/web_window.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <memory>

#include "shell/assets/app_uri.hpp"
#include "shell/gtk/bridge_script.hpp"
#include "shell/gtk/bridge_request.hpp"

namespace velmora::shell::gtk {
namespace {

// Pages may only move within the application's own origin (a dropped file, a link or a script
// navigating elsewhere is refused); blank documents are harmless and used by frames.
bool navigation_allowed(const char* uri) {
  if (uri == nullptr) return false;
  std::string_view text(uri);
  return assets::is_app_uri(text) || text == "about:blank" || text == "about:srcdoc";
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      auto* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      if (navigation_allowed(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)))) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    default:
      return FALSE;
  }
}

// Only the clipboard is granted (the copy buttons of the web UI); camera, location, notifications and
// the rest are refused without asking anyone.
gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)) {
    webkit_permission_request_allow(request);
  } else {
    webkit_permission_request_deny(request);
  }
  return TRUE;
}

WebKitSettings* make_settings(bool developer_tools) {
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, developer_tools);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, developer_tools);
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  return settings;
}

}  // namespace

WebWindow::WebWindow(WindowHost& host, WebKitWebContext* context, const WindowSpec& spec,
                     const WebWindowOptions& options)
    : host_(host), label_(spec.label), developer_tools_(options.developer_tools) {
  content_ = webkit_user_content_manager_new();
  const std::string script = bridge_script(spec.label, options.version, options.site_host);
  WebKitUserScript* user_script = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_, user_script);
  webkit_user_script_unref(user_script);

  WebKitSettings* settings = make_settings(options.developer_tools);
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content_,
                                       "settings", settings, nullptr));
  g_object_unref(settings);
  attach_bridge(
      view_, [this](std::string_view message_json, CommandReply reply) { on_message(message_json, std::move(reply)); });
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view_, "permission-request", G_CALLBACK(on_permission_request), nullptr);
  g_signal_connect(
      view_, "context-menu",
      G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer self) -> gboolean {
        return !static_cast<WebWindow*>(self)->developer_tools_;
      }),
      this);
  g_signal_connect(view_, "close",
                   G_CALLBACK(+[](WebKitWebView*, gpointer self) { static_cast<WebWindow*>(self)->request_close(); }),
                   this);
  g_signal_connect(view_, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer self) {
                     static_cast<WebWindow*>(self)->on_page_ended(view, reason);
                   }),
                   this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                     auto* window = static_cast<WebWindow*>(self);
                     if (event == WEBKIT_LOAD_FINISHED) window->host_.window_loaded(window->label_);
                   }),
                   this);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(window_);
  gtk_window_set_title(window, spec.title.c_str());
  gtk_window_set_decorated(window, spec.decorated);
  gtk_window_set_resizable(window, spec.resizable);
  if (spec.resizable) {
    gtk_window_set_default_size(window, spec.width, spec.height);
    if (spec.min_width > 0 || spec.min_height > 0) {
      GdkGeometry geometry{};
      geometry.min_width = spec.min_width;
      geometry.min_height = spec.min_height;
      gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
    }
  } else {
    gtk_widget_set_size_request(window_, spec.width, spec.height);
  }
  gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(view_));
  g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                     static_cast<WebWindow*>(self)->request_close();
                     return TRUE;
                   }),
                   this);
  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                     auto* window = static_cast<WebWindow*>(self);
                     window->destroyed_ = true;
                     // The host deletes this object: nothing may touch it afterwards.
                     window->host_.window_destroyed(window->label_);
                   }),
                   this);

  webkit_web_view_load_uri(view_, spec.url.c_str());
}

WebWindow::~WebWindow() {
  detach_bridge(view_);
  g_signal_handlers_disconnect_by_data(view_, this);
  g_signal_handlers_disconnect_by_data(window_, this);
  if (!destroyed_) gtk_widget_destroy(window_);
  g_object_unref(content_);
}

void WebWindow::show() { gtk_widget_show(window_); }
void WebWindow::hide() { gtk_widget_hide(window_); }
void WebWindow::unminimize() { gtk_window_deiconify(GTK_WINDOW(window_)); }
void WebWindow::focus() { gtk_window_present(GTK_WINDOW(window_)); }
bool WebWindow::visible() const { return gtk_widget_get_visible(window_); }

std::string WebWindow::title() const {
  const char* text = gtk_window_get_title(GTK_WINDOW(window_));
  return text ? text : "";
}

// WebKit hands the completion value of an evaluated script to this process as a script value, even
// when no callback asks for it, and that starts a JavaScript engine here (some 6 MB resident). A
// function cannot be handed over, so a script run only for its effects ends with one: the page sees
// nothing of it, and nothing crosses back.
void WebWindow::evaluate(const std::string& script) {
  const std::string effects_only = script + "\n;(() => {});";
  webkit_web_view_evaluate_javascript(view_, effects_only.data(), static_cast<gssize>(effects_only.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

void WebWindow::on_message(std::string_view json_text, CommandReply reply) {
  auto message = parse_bridge_message(json_text);
  if (!message) {
    reply(CommandAnswer{false, {}, message.error()});
    return;
  }
  if (auto* invoke = std::get_if<InvokeMessage>(&message.value())) {
    host_.window_invoked(label_, std::move(*invoke), std::move(reply));
    return;
  }
  reply(CommandAnswer{true, "null", {}});
  if (std::holds_alternative<MinimizeMessage>(message.value())) {
    gtk_window_iconify(GTK_WINDOW(window_));
  } else if (std::holds_alternative<CloseMessage>(message.value())) {
    request_close();
  } else {
    begin_drag();
  }
}

// A frameless window whose page died is an empty rectangle without a way to close it: load the page
// again, a few times at most so that a page that always crashes does not spin.
void WebWindow::on_page_ended(WebKitWebView* view, int reason) {
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API || reloads_left_ == 0) return;
  --reloads_left_;
  std::fprintf(stderr, "velmora: the page of window %s ended (%s); loading it again\n", label_.c_str(),
               reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "out of memory" : "crashed");
  webkit_web_view_reload(view);
}

void WebWindow::request_close() {
  host_.defer([&host = host_, label = label_] { host.window_close_requested(label); });
}

// The page asks on mousedown; the move follows the pointer while the first button stays down.
void WebWindow::begin_drag() {
  GdkWindow* surface = gtk_widget_get_window(window_);
  if (surface == nullptr) return;
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(window_)));
  if (pointer == nullptr) return;
  GdkModifierType mask{};
  gdk_device_get_state(pointer, surface, nullptr, &mask);
  if ((mask & GDK_BUTTON1_MASK) == 0) return;
  gint x = 0;
  gint y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(GTK_WINDOW(window_), 1, x, y, GDK_CURRENT_TIME);
}

}  // namespace velmora::shell::gtk
