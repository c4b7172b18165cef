/*
 * Holds references to a WebKit script reply and its JavaScript context. An atomic flag lets only
 * the first answer through. That answer's text goes to the main loop, which returns it to the page
 * and releases both references.
 */
#include "shell/gtk/script_reply.hpp"

#include <jsc/jsc.h>
#include <webkit2/webkit2.h>

#include "shell/gtk/bridge_message.hpp"
#include "shell/gtk/main_thread.hpp"

namespace velmora::shell::gtk {

ScriptReply::ScriptReply(WebKitScriptMessageReply* reply, JSCContext* context)
    : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}

ScriptReply::~ScriptReply() {
  // An object dropped unanswered still settles the page's promise, with an error.
  if (!answered_.load()) answer(CommandAnswer{false, {}, "the command gave no answer"});
}

void ScriptReply::answer(CommandAnswer answer) {
  // exchange lets exactly one caller pass, even across threads.
  if (answered_.exchange(true)) return;
  // WebKit objects are touched on the main thread only; the references move into the posted work.
  post_to_main([reply = reply_, context = context_, text = reply_text(answer)] {
    JSCValue* value = jsc_value_new_string(context, text.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
    // The constructor's references are released here, once, since only one answer is ever posted.
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  });
}

CommandReply ScriptReply::as_command_reply(std::shared_ptr<ScriptReply> reply) {
  // Each copy holds the shared pointer, so the reply lives, and stays unsettled, until answered or
  // until the last copy goes.
  return [reply = std::move(reply)](CommandAnswer answer) { reply->answer(std::move(answer)); };
}

}  // namespace velmora::shell::gtk
