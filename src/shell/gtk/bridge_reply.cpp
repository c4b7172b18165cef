#include "shell/gtk/bridge_reply.hpp"

#include <webkit2/webkit2.h>

#include "shell/gtk/bridge_message.hpp"
#include "shell/gtk/main_thread.hpp"
#include "shell/gtk/scheme_response.hpp"

namespace velmora::shell::gtk {

BridgeReply::BridgeReply(WebKitURISchemeRequest* request)
    : request_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))) {}

BridgeReply::~BridgeReply() {
  if (!answered_.load()) answer(CommandAnswer{false, {}, "the command gave no answer"});
}

void BridgeReply::answer(CommandAnswer answer) {
  if (answered_.exchange(true)) return;
  // WebKit objects are touched on the main thread only: the reference moves into the posted work,
  // which finishes the request and lets it go there.
  std::shared_ptr<WebKitURISchemeRequest> request(request_, [](WebKitURISchemeRequest* r) { g_object_unref(r); });
  request_ = nullptr;
  post_to_main([request = std::move(request), text = reply_text(answer)]() mutable {
    finish_scheme_request(request.get(), 200, std::move(text), "application/json", "no-store");
  });
}

CommandReply BridgeReply::as_command_reply(std::shared_ptr<BridgeReply> reply) {
  return [reply = std::move(reply)](CommandAnswer answer) { reply->answer(std::move(answer)); };
}

}  // namespace velmora::shell::gtk
