#pragma once
#include <iostream>
#include <memory>

#include "log/debug_state.hpp"
#include "runtime/app_handle.hpp"
#include "shell/headless/headless_shell.hpp"

namespace velmora::test {

// What the client logged (its troubleshooting ring when it keeps one, else every velmora:log line) and
// the statuses it sent, printed by fixtures when a test failed, so that a failure seen once can be read
// from the test output alone.
inline void print_client_history(const shell::HeadlessShell& shell, AppHandle* app) {
  std::cout << "--- the client's log ring\n";
  if (auto debug = app ? app->state<DebugState>() : nullptr) {
    for (const auto& entry : debug->logs_snapshot())
      std::cout << entry.at << " " << entry.src << " " << entry.level << " " << entry.msg << "\n";
  } else {
    for (const auto& event : shell.events_named("velmora:log")) std::cout << event.payload << "\n";
  }
  std::cout << "--- the statuses it sent\n";
  for (const auto& event : shell.events_named("velmora:status")) std::cout << event.payload << "\n";
  std::cout << "---" << std::endl;
}

}  // namespace velmora::test
