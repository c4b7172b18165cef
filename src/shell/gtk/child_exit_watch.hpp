#pragma once
#include <chrono>
#include <string_view>
#include <vector>

namespace velmora::shell::gtk {

// Watches the children of this process whose command name (as the kernel cuts it, 15 bytes) starts
// with a given text, from construction on, so that their end can be awaited after they were told to
// go. Main thread only.
class ChildExitWatch {
 public:
  explicit ChildExitWatch(std::string_view name_prefix);
  ~ChildExitWatch();
  ChildExitWatch(const ChildExitWatch&) = delete;
  ChildExitWatch& operator=(const ChildExitWatch&) = delete;

  // Turns the default main context until every watched child has ended or `limit` has passed;
  // whether they all ended.
  bool wait(std::chrono::milliseconds limit);

 private:
  std::vector<int> pidfds_;
};

}  // namespace velmora::shell::gtk
