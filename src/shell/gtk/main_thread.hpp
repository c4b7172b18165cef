#pragma once
#include <functional>

namespace velmora::shell::gtk {

// Queues fn on the default main context; callable from any thread, never waits. fn runs once, when
// the main loop next turns; it is dropped unrun if the loop never turns again.
void post_to_main(std::function<void()> fn);

}  // namespace velmora::shell::gtk
