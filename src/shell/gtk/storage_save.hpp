#pragma once
#include <webkit2/webkit2.h>

#include <chrono>
#include <vector>

#include "shell/gtk/gobject_ptr.hpp"

namespace velmora::shell::gtk {

// What the shell does as it goes, so that what its pages stored is on disk once it is gone. Both
// turn the default main loop, and both end by the deadline at the latest.
using SaveDeadline = std::chrono::steady_clock::time_point;

// kStorageSaveLimit from now: one limit for both steps of a quit.
SaveDeadline save_deadline();

// Whether the context keeps its pages' storage past the process.
bool keeps_storage(WebKitWebContext* context);

// Waits until what each page has sent so far has come in: its storage writes to the web engine's
// network process, which keeps them, and its messages to this process. Called while the views still
// live.
void await_page_messages(const std::vector<WebKitWebView*>& views, SaveDeadline deadline);

// Releases the context, its views already gone, and waits until its network process has written what
// it keeps and ended.
void release_context(GObjectPtr<WebKitWebContext>& context, SaveDeadline deadline);

}  // namespace velmora::shell::gtk
