#pragma once
#include <functional>
#include <mutex>

namespace velmora {

// Later starts of the client, which ask the running one for its main window. They arrive on any
// thread and at any time, also while setup still runs (a client started with the session, then
// opened by the user): a request made before the client is ready is kept and answered once it is.
class SecondStarts {
 public:
  void fire();
  // From now on a request calls `show`; a request kept until now calls it at once.
  void ready(std::function<void()> show);
  // The client is ending: later requests are dropped.
  void close();

 private:
  std::mutex mutex_;
  std::function<void()> show_;
  bool pending_ = false;
  bool closed_ = false;
};

}  // namespace velmora
