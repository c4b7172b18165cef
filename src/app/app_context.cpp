/*
 * Fills the app context with the version and the main window, and can run a context builder on its
 * own thread with a larger stack.
 */
#include "app/app_context.hpp"

#include <pthread.h>

#include <system_error>
#include <optional>

#include "build_settings.hpp"

namespace velmora {

AppContext generate_app_context() {
  AppContext context;
  context.version = build::version;
  context.main_window = shell::WindowSpec{"main", "velmora", 380, 600, false, false, false, "velmora://app/index.html"};
  return context;
}

Result<AppContext, std::string> build_on_large_stack(const std::function<AppContext()>& fn) {
  struct Job {
    const std::function<AppContext()>* fn;
    std::optional<AppContext> result;
  } job{&fn, std::nullopt};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // 8u << 20 is 8,388,608 bytes, which is 8 MiB.
  pthread_attr_setstacksize(&attr, 8u << 20);
  pthread_t thread;
  int rc = pthread_create(
      &thread, &attr,
      [](void* arg) -> void* {
        auto* j = static_cast<Job*>(arg);
        // The result is written on the new thread and read only after pthread_join, which orders
        // the two.
        j->result = (*j->fn)();
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  // pthread_create returns its error number rather than setting errno, so it is turned into text
  // directly.
  if (rc != 0) return fail(std::generic_category().message(rc));
  pthread_join(thread, nullptr);
  return std::move(*job.result);
}

}  // namespace velmora
