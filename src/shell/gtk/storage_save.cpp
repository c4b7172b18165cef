#include "shell/gtk/storage_save.hpp"

#include <algorithm>
#include <cstddef>
#include <iostream>
#include <memory>
#include <string_view>

#include "shell/gtk/child_exit_watch.hpp"
#include "shell/gtk/gtk_shell.hpp"

namespace velmora::shell::gtk {
namespace {

// A helper standing idle this long is taken as hung: six times the gap between the network process's
// batches of writes, and the other steps awaited here follow one another with no pause at all.
constexpr std::chrono::seconds kHelperIdleLimit{3};

std::chrono::milliseconds left_until(SaveDeadline deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return std::max(left, std::chrono::milliseconds(0));
}

void warn_unsaved(std::string_view why) {
  std::cerr << "velmora: the window's settings may not have been saved: " << why << "\n";
}

// A page hands its storage writes to the network process over its own connection to it, while what it
// tells this process (a bridge message, the end of a script) travels over another: a page that wrote
// and then asked to quit may still hold the write, or the network process may not have read it yet,
// when this process lets the two go, and a write that arrives after the network process was told to
// close is dropped. An IndexedDB request travels the same connection to the same queue as the writes
// and is answered in order after them, so its answer reaching this process tells that the writes went
// before it. The page's bridge messages sent before it went out ahead of it on the connection its
// answer comes back by, so they have come in too. It runs in a world of its own, out of the page's
// reach; the function it ends with is a value WebKit cannot hand back, so no script value comes here
// (see WebWindow::evaluate).
constexpr std::string_view round_trip = "await indexedDB.databases();\nreturn () => {};";
constexpr const char* round_trip_world = "velmora-storage";

// An answer may come after the wait was given up: each call holds the count it lowers. Any answer
// will do, the error for the function included: a page that failed the request or has gone has nothing
// more to hand over.
void on_round_trip(GObject* view, GAsyncResult* result, gpointer data) {
  const std::unique_ptr<std::shared_ptr<std::size_t>> pending(static_cast<std::shared_ptr<std::size_t>*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value != nullptr) g_object_unref(value);
  g_clear_error(&error);
  --**pending;
}

}  // namespace

bool keeps_storage(WebKitWebContext* context) {
  return !webkit_website_data_manager_is_ephemeral(webkit_web_context_get_website_data_manager(context));
}

SaveDeadline save_deadline() { return std::chrono::steady_clock::now() + kStorageSaveLimit; }

// The round trip is awaited for as long as the web engine's helpers work at it, however slow the
// machine: a page that cannot answer (hung, or its process gone) leaves them idle.
void await_page_messages(const std::vector<WebKitWebView*>& views, SaveDeadline deadline) {
  if (views.empty()) return;
  ChildExitWatch helpers("WebKit");
  auto pending = std::make_shared<std::size_t>(views.size());
  for (WebKitWebView* view : views) {
    webkit_web_view_call_async_javascript_function(view, round_trip.data(), static_cast<gssize>(round_trip.size()),
                                                   nullptr, round_trip_world, nullptr, nullptr, on_round_trip,
                                                   new std::shared_ptr<std::size_t>(pending));
  }
  if (!helpers.wait_until([&pending] { return *pending == 0; }, kHelperIdleLimit, left_until(deadline))) {
    warn_unsaved("the page's last changes did not reach the web engine in time");
  }
}

// WebKit's network process keeps the pages' storage and writes it to disk in batches about half a
// second apart; what is pending it writes once the context lets it go, which happens only while the
// main loop turns. When the shell is gone the process may end, and a helper still writing is then at
// the mercy of whatever ends with it (the session, a restart opening the same storage): the context is
// released here and the helper awaited for as long as it works, which on a busy machine can be many
// seconds.
void release_context(GObjectPtr<WebKitWebContext>& context, SaveDeadline deadline) {
  if (!keeps_storage(context.get())) {
    context.reset();
    return;
  }
  ChildExitWatch network("WebKitNetwork");
  context.reset();
  if (!network.wait(kHelperIdleLimit, left_until(deadline))) warn_unsaved("the web engine did not end in time");
}

}  // namespace velmora::shell::gtk
