#pragma once
#include <functional>
#include <string>

#include "shell/shell.hpp"
#include "util/result.hpp"

namespace velmora {

// The packaged configuration the shell is built from.
struct AppContext {
  std::string identifier = "com.velmora.app";
  std::string product_name = "velmora";
  std::string version;
  shell::WindowSpec main_window;
};

AppContext generate_app_context();

// Runs fn on a fresh thread with an 8 MiB stack and waits for it; the error is the system's when
// the thread cannot be created.
Result<AppContext, std::string> build_on_large_stack(const std::function<AppContext()>& fn);

}  // namespace velmora
