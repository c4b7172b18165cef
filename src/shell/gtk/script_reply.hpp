#pragma once
#include <atomic>
#include <memory>

#include "shell/shell.hpp"

typedef struct _WebKitScriptMessageReply WebKitScriptMessageReply;
typedef struct _JSCContext JSCContext;

namespace velmora::shell::gtk {

// The page's pending promise for one posted message. The first answer wins and travels to the main
// loop, where the promise settles; later answers are dropped. A reply dropped unanswered settles the
// promise with an error, so a page never waits forever on a lost reply.
class ScriptReply {
 public:
  // Takes a reference of its own to both.
  ScriptReply(WebKitScriptMessageReply* reply, JSCContext* context);
  ~ScriptReply();
  ScriptReply(const ScriptReply&) = delete;
  ScriptReply& operator=(const ScriptReply&) = delete;

  // Any thread; never waits.
  void answer(CommandAnswer answer);

  // A CommandReply that answers through this object; copies share it.
  static CommandReply as_command_reply(std::shared_ptr<ScriptReply> reply);

 private:
  std::atomic<bool> answered_{false};
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

}  // namespace velmora::shell::gtk
