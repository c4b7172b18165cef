#pragma once
#include <atomic>
#include <memory>

#include "shell/shell.hpp"

typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;

namespace velmora::shell::gtk {

// The page's pending bridge request for one message. The first answer wins and travels to the main
// loop, where the request is finished with the reply text; later answers are dropped. A reply dropped
// unanswered finishes the request with an error, so a page never waits forever on a lost reply.
class BridgeReply {
 public:
  // Takes a reference of its own to the request. Main thread.
  explicit BridgeReply(WebKitURISchemeRequest* request);
  ~BridgeReply();
  BridgeReply(const BridgeReply&) = delete;
  BridgeReply& operator=(const BridgeReply&) = delete;

  // Any thread; never waits.
  void answer(CommandAnswer answer);

  // A CommandReply that answers through this object; copies share it.
  static CommandReply as_command_reply(std::shared_ptr<BridgeReply> reply);

 private:
  std::atomic<bool> answered_{false};
  WebKitURISchemeRequest* request_;
};

}  // namespace velmora::shell::gtk
