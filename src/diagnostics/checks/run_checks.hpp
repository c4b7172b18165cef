#pragma once
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "diagnostics/checks/check_services.hpp"
#include "log/debug_state.hpp"
#include "runtime/async_mutex.hpp"

namespace velmora {

class AppHandle;
class CoreManager;

// The troubleshooting checks of this process: one run at a time, so two runs never mix their
// results in the last-checks list. Registered at setup.
class ChecksRunner {
 public:
  explicit ChecksRunner(boost::asio::any_io_executor executor, CheckServices services = system_check_services());

  // Runs the checks, sending each as velmora:debug-check and then velmora:debug-checks-done. A caller
  // that comes while a run is going gets that run's result once it ends.
  boost::asio::awaitable<std::vector<Check>> run(std::shared_ptr<CoreManager> manager, const AppHandle& app);

  // Callers inside run() now: the one running and those waiting for its result.
  std::size_t callers() const;

  // Set before the first run (tests replace the system's).
  CheckServices services;

 private:
  runtime::AsyncMutex running_;
  mutable std::mutex mutex_;
  std::uint64_t finished_ = 0;
  std::size_t callers_ = 0;
  std::vector<Check> last_result_;
};

// Sends the check to the windows and appends it to the last checks; never fails.
void emit_debug_check(const AppHandle& app, Check check);

}  // namespace velmora
